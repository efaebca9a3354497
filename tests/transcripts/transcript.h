// SPDX-License-Identifier: BSD-2-Clause
// A recorded conversation between the library and a receiver box, as the
// files of tests/data/transcripts keep it: header lines "# key: value" (what
// was recorded, which box, which command set, and the parameters the flow
// ran with), then one line per chunk of bytes:
//   MS > "BYTES"    the library sent them, MS library milliseconds after the
//   MS < "BYTES"    first chunk; "<": the box sent them
// BYTES escaped as in C (\r, \n, \t, \\, \", \xHH for any other byte outside
// printable ASCII).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TranscriptChunk {
    int64_t ms;
    bool fromLibrary;
    std::string bytes;
};

struct Transcript {
    std::vector<std::pair<std::string, std::string>> header;  // in file order
    std::vector<TranscriptChunk> chunks;

    // The header value of key; empty when there is none.
    std::string value(const std::string& key) const;
    // Everything one side sent, in order.
    std::string sentBy(bool library) const;
};

std::string escapeBytes(const std::string& bytes);

// Throws std::runtime_error naming the line that does not parse.
Transcript readTranscript(const std::string& path);
void writeTranscript(const std::string& path, const Transcript& transcript);
