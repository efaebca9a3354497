// SPDX-License-Identifier: BSD-2-Clause
#include "transcript.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Stores recorded conversations as text and loads them again. readTranscript takes each line apart
// and hands the quoted part to unescape; writeTranscript builds the same line shape with
// escapeBytes. The two escape functions must change together, since an escape that unescape does
// not know makes the whole read throw. Header look-up scans in file order, so the first of two
// equal keys wins.
std::string Transcript::value(const std::string& key) const {
    for (const auto& [k, v] : header)
        if (k == key) return v;
    return {};
}

std::string Transcript::sentBy(bool library) const {
    std::string all;
    for (const TranscriptChunk& chunk : chunks)
        if (chunk.fromLibrary == library) all += chunk.bytes;
    return all;
}

std::string escapeBytes(const std::string& bytes) {
    std::string out;
    // Unsigned, because a negative char would be widened to a negative int and print as more than
    // two hex digits.
    for (unsigned char c : bytes) {
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else {
                    // Four characters, as in \x1B, and the closing null fill this exactly.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                }
        }
    }
    return out;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes of a quoted, escaped text; false when it is malformed.
bool unescape(const std::string& quoted, std::string& bytes) {
    // The size test comes first: front and back need a character, and a lone quote would otherwise
    // count as both ends.
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
    const std::string text = quoted.substr(1, quoted.size() - 2);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case 'r': bytes += '\r'; break;
            case 'n': bytes += '\n'; break;
            case 't': bytes += '\t'; break;
            case '\\': bytes += '\\'; break;
            case '"': bytes += '"'; break;
            case 'x': {
                // i stands on the x. For \x1B alone i is 1 and the size 4, so 3 < 4 holds; \x1 has
                // size 3 and is refused.
                int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
                int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
                if (high < 0 || low < 0) return false;
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

}  // namespace

Transcript readTranscript(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    Transcript t;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty()) continue;
        if (line[0] == '#') {
            size_t colon = line.find(": ");
            // For "# box: one" the colon is at 5: the key is the 3 characters from 2, the value
            // starts at 7. Later colons stay in the value.
            if (colon != std::string::npos) t.header.emplace_back(line.substr(2, colon - 2), line.substr(colon + 2));
            continue;
        }
        std::istringstream fields(line);
        TranscriptChunk chunk{};
        std::string direction;
        // A time that is no number fails the stream and leaves direction empty, so the check below
        // rejects it too.
        fields >> chunk.ms >> direction;
        std::string quoted;
        // Takes the rest of the line whole, because the bytes may contain blanks.
        std::getline(fields, quoted);
        if (!quoted.empty() && quoted[0] == ' ') quoted.erase(0, 1);
        if ((direction != ">" && direction != "<") || !unescape(quoted, chunk.bytes))
            throw std::runtime_error(path + ":" + std::to_string(number) + ": not a chunk line");
        chunk.fromLibrary = direction == ">";
        t.chunks.push_back(std::move(chunk));
    }
    return t;
}

void writeTranscript(const std::string& path, const Transcript& t) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [key, value] : t.header) out << "# " << key << ": " << value << "\n";
    for (const TranscriptChunk& chunk : t.chunks)
        out << chunk.ms << (chunk.fromLibrary ? " > \"" : " < \"") << escapeBytes(chunk.bytes) << "\"\n";
    // A failed open keeps the stream failed through the writes, so this test covers opening as
    // well.
    if (!out) throw std::runtime_error(path + ": cannot be written");
}
