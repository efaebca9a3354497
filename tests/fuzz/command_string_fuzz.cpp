// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target for the command strings and the status-line routines.
// The input is a command string, a zero byte, then receiver output:
// - the command string (its first 160 bytes) runs on a fake receiver on the
//   cable that acknowledges everything:
//   every command sent is exactly one line ending in CR LF, whose words are
//   separated by single blanks; the opcode and argument readers never pass
//   the terminator and always move on;
// - the output, cut into chunks, goes through findStatusStart, which must
//   agree with a plain scan of the pattern across the chunks;
// - each status line found is rewritten in a buffer of a chosen capacity:
//   nothing is written past it, and the line either stays as it was or is
//   "STATUS," with nine non-empty fields and CR LF.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_peer.h"
#include "fuzz_support.h"
#include "links/link_table.h"
#include "links/test_support.h"
#include "platform/clock.h"
#include "receiver/command_interface.h"
#include "receiver/command_string.h"

namespace {

constexpr const char* kFuzzTarget = "command string fuzz";
constexpr size_t kRunBytes = 160;

void checkReaders(const std::string& commands) {
    const int length = static_cast<int>(commands.size());
    int cursor = 0;
    int opcodes = 0;
    while (cursor < length) {
        const int before = cursor;
        readOpcode(commands.c_str(), cursor);
        FUZZ_CHECK(cursor > before && cursor <= length, "readOpcode did not move on inside the text");
        char* argument = readArgument(commands.c_str(), cursor);
        FUZZ_CHECK(argument != nullptr && std::memchr(argument, 0, kArgumentBlock) != nullptr,
                   "argument not terminated in its block");
        FUZZ_CHECK(cursor <= length, "readArgument passed the terminator");
        std::free(argument);
        skipArguments(commands.c_str(), cursor);
        FUZZ_CHECK(cursor <= length, "skipArguments passed the terminator");
        FUZZ_CHECK(++opcodes <= length, "the readers loop");
    }
}

void checkSent(const std::vector<std::string>& sends) {
    for (const std::string& line : sends) {
        FUZZ_CHECK(line.size() >= 3 && line.ends_with("\r\n"), "a command is not one CR LF line");
        std::string_view body(line.data(), line.size() - 2);
        for (size_t i = 0; i < body.size(); ++i) {
            const auto c = static_cast<unsigned char>(body[i]);
            FUZZ_CHECK(c >= 0x20 && c != 0x7F, "a control character inside a command");
            FUZZ_CHECK(!(c == ' ' && (i == 0 || i + 1 == body.size() || body[i + 1] == ' ')),
                       "a blank that adds or drops a word");
        }
    }
}

// The pattern line feed, "S" across chunks, scanned plainly.
int plainStatusStart(std::string_view chunk, int& matched) {
    for (size_t i = 0; i < chunk.size(); ++i) {
        if (matched == 1 && chunk[i] == 'S') {
            matched = 0;
            return static_cast<int>(i);
        }
        matched = chunk[i] == '\n' ? 1 : 0;
    }
    return -1;
}

bool isNineFieldLine(std::string_view line) {
    if (!line.starts_with("STATUS,") || !line.ends_with("\r\n")) return false;
    std::string_view fields = line.substr(7, line.size() - 9);
    int count = 0;
    size_t from = 0;
    for (;;) {
        size_t comma = fields.find(',', from);
        std::string_view field = fields.substr(from, comma == std::string_view::npos ? comma : comma - from);
        if (field.empty() || field.find_first_of("\r\n") != std::string_view::npos) return false;
        ++count;
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return count == 9;
}

void checkRewrite(std::string_view output, int start, int capacity) {
    // The line from its "S" to the next line feed, as the read hands it over.
    size_t end = output.find('\n', static_cast<size_t>(start));
    std::string line(output.substr(static_cast<size_t>(start),
                                   end == std::string_view::npos ? std::string_view::npos : end - start + 1));
    line = line.substr(0, std::strlen(line.c_str()));
    if (static_cast<int>(line.size()) >= capacity) line.resize(static_cast<size_t>(capacity - 1));
    constexpr int kGuard = 16;
    std::vector<char> buffer(static_cast<size_t>(capacity + kGuard), '\x5A');
    std::memcpy(buffer.data(), line.c_str(), line.size() + 1);
    ReceiverLink link;
    link.extendedBox = 1;
    normalizeStatusLine(buffer.data(), capacity, link);
    for (int i = capacity; i < capacity + kGuard; ++i)
        FUZZ_CHECK(buffer[static_cast<size_t>(i)] == '\x5A', "the rewrite wrote past the line's capacity");
    const void* terminator = std::memchr(buffer.data(), 0, static_cast<size_t>(capacity));
    FUZZ_CHECK(terminator != nullptr, "the rewritten line is not terminated");
    std::string_view result(buffer.data(), static_cast<const char*>(terminator) - buffer.data());
    FUZZ_CHECK(result == line || isNineFieldLine(result), "the rewrite is neither the line nor the nine-field form");
    FUZZ_CHECK(link.extendedBox == 1 || result == line, "extendedBox cleared by a line that was changed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    useVirtualClock(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const std::string commands(input.text());
    const int capacity = input.number(1, 260);
    const int chunkSize = input.number(1, 64);
    const std::string_view output = input.rest();

    checkReaders(commands);

    // The command string on a fake receiver on the cable that acknowledges
    // every command (on the cable even "$GPS_OFF" leaves the port usable,
    // so later commands are answered too).
    static FakeSerialPort* serial = new FakeSerialPort;  // the backend for the whole run
    serial->peer = std::make_shared<FakePeer>();
    serial->peer->replyToAll("<OK\r\n");
    serialPort = serial->open();
    FUZZ_CHECK(serialPort.load() != kNoSerial, "the fake serial port did not open");
    serial->device->setTimeouts({0, 0, 500, 0, 0});
    baseLink.onCable = 1;
    setLinkState(baseLink, CableOnline);
    // The first bytes only: every command costs a send and a wait, and
    // longer strings only repeat what shorter ones reach.
    runCommands(baseLink, commands.substr(0, kRunBytes).c_str());
    checkSent(serial->peer->sends());
    FUZZ_CHECK(baseLink.busy == 0, "busy left set");
    resetLinkTable();

    int matched = 0;
    ReceiverLink link;
    for (size_t at = 0; at < output.size(); at += static_cast<size_t>(chunkSize)) {
        std::string_view chunk = output.substr(at, static_cast<size_t>(chunkSize));
        int expected = plainStatusStart(chunk, matched);
        int found = findStatusStart(chunk.data(), static_cast<int>(chunk.size()), link);
        FUZZ_CHECK(found == expected, "findStatusStart disagrees with a plain scan");
        FUZZ_CHECK(link.statusMatch == matched, "statusMatch differs from the plain scan");
        if (found >= 0) checkRewrite(output, static_cast<int>(at) + found, capacity);
    }
    return 0;
}
