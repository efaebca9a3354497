// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target for the source-table reader: any caster reply, fed byte
// by byte as the download does. Every kept row has its five texts,
// terminated inside their 75 bytes, without the ";" that ends a field, and a
// format of a correction stream; no more rows than the table holds; and the
// end is reported only right after "ENDSOURCETABLE".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz_support.h"
#include "ntrip/source_table_parser.h"

namespace {

constexpr const char* kFuzzTarget = "source table fuzz";

void checkText(const char* text) {
    FUZZ_CHECK(text != nullptr, "a kept row lacks a column");
    const void* end = std::memchr(text, 0, kMountPointFieldBytes);
    FUZZ_CHECK(end != nullptr, "a field is not terminated inside its 75 bytes");
    FUZZ_CHECK(std::memchr(text, ';', static_cast<const char*>(end) - text) == nullptr,
               "a field holds the separator");
}

// Rows up to the one being read when the input ended hold allocations.
void release(MountPointTable& table, int rows) {
    for (int row = 0; row <= rows && row < kMaxMountPoints; ++row) {
        for (char** column : {table.mountPoint, table.identifier, table.format, table.solution,
                              table.authentication}) {
            std::free(column[row]);
            column[row] = nullptr;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MountPointTable table{};
    SourceTableParser parser;
    startSourceTable(parser);
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    for (size_t i = 0; i < reply.size(); ++i) {
        const int before = parser.count;
        SourceTableByte result = feedSourceTable(parser, table, reply[i]);
        FUZZ_CHECK(parser.count >= 0 && parser.count <= kMaxMountPoints, "row count out of range");
        FUZZ_CHECK(parser.textLength >= 0 && parser.textLength <= kMountPointFieldChars,
                   "field text longer than its buffer");
        FUZZ_CHECK(parser.text[kMountPointFieldChars] == '\0', "field text not terminated");
        if (result == SourceTableByte::RowKept) {
            FUZZ_CHECK(parser.count == before + 1, "a kept row did not count once");
            const int row = parser.count - 1;
            checkText(table.mountPoint[row]);
            checkText(table.identifier[row]);
            checkText(table.format[row]);
            checkText(table.solution[row]);
            checkText(table.authentication[row]);
            FUZZ_CHECK(std::strchr("RrCc", table.format[row][0]) != nullptr && table.format[row][0] != '\0',
                       "a row that is no correction stream was kept");
        } else {
            FUZZ_CHECK(parser.count == before, "the row count moved without a kept row");
        }
        if (result == SourceTableByte::End) {
            FUZZ_CHECK(i + 1 >= std::strlen(kTableEnd) &&
                           reply.substr(i + 1 - std::strlen(kTableEnd), std::strlen(kTableEnd)) == kTableEnd,
                       "the end reported without ENDSOURCETABLE");
            break;
        }
    }
    release(table, parser.count);
    return 0;
}
