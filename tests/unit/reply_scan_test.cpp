// SPDX-License-Identifier: BSD-2-Clause
// The reply matcher against a plain substring search, and the filter of the
// modem's unsolicited result lines.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "links/reply_scan.h"

namespace {

// Where feeding the stream byte by byte completes the text: the index one
// past the completing byte, or npos.
size_t completedAt(std::string_view text, std::string_view stream) {
    ReplyMatch match{text};
    for (size_t i = 0; i < stream.size(); ++i) {
        if (feedReplyMatch(match, stream[i])) return i + 1;
    }
    return std::string::npos;
}

TEST(ReplyScan, TheMatchCompletesWhereASubstringSearchFindsTheText) {
    // Texts with repeated starts, where a matcher that forgets a partial
    // match goes wrong; streams of the same few characters.
    const std::string texts[] = {"<OK", "\r\nOK\r\n", "OKOKX", "aab", "abab", "aaaa", "abaab"};
    const std::string alphabet = "<OKXab\r\n";
    std::mt19937 random(18);
    for (const std::string& text : texts) {
        for (int round = 0; round < 400; ++round) {
            std::string stream;
            const size_t length = random() % 40;
            for (size_t i = 0; i < length; ++i) stream += alphabet[random() % alphabet.size()];
            const size_t found = stream.find(text);
            const size_t expected = found == std::string::npos ? found : found + text.size();
            ASSERT_EQ(completedAt(text, stream), expected) << "text \"" << text << "\" in \"" << stream << "\"";
        }
    }
}

// What passes the filter, byte by byte.
std::string filtered(std::string_view stream) {
    UnsolicitedLineFilter filter;
    std::string out;
    for (char byte : stream) {
        char passed[kFilteredBytesMax];
        const size_t count = filterUnsolicited(filter, byte, passed);
        out.append(passed, count);
    }
    return out;
}

struct FilterCase {
    const char* name;
    std::string stream;
    std::string passed;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class UnsolicitedLines : public ::testing::TestWithParam<FilterCase> {};

TEST_P(UnsolicitedLines, AreDroppedWholeAndNothingElseIs) {
    EXPECT_EQ(filtered(GetParam().stream), GetParam().passed);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, UnsolicitedLines,
    ::testing::Values(
        FilterCase{"EveryKindBeforeAReply",
                   "\r\n+CREG: 1\r\n\r\n+CGREG: 1,\"00C3\"\r\n\r\n+CEREG: 5\r\n\r\n+WIND: 4\r\n\r\n+WIPDATA: 1,8\r\n"
                   "\r\nRING\r\n\r\nOK\r\n",
                   "\r\n\r\n\r\n\r\n\r\n\r\n\r\nOK\r\n"},
        FilterCase{"RepliesThatBeginWithAPlusPass", "\r\n+CSQ: 23,0\r\n\r\n+WOPEN: 2,\"AT  v04\"\r\n",
                   "\r\n+CSQ: 23,0\r\n\r\n+WOPEN: 2,\"AT  v04\"\r\n"},
        FilterCase{"NeverInsideALine", "OK +CREG: 1\r\nRING x RING\r\n", "OK +CREG: 1\r\nRING x RING\r\n"},
        FilterCase{"RingOnlyAsAWholeLine", "RINGS\r\nRING\r\nOK", "RINGS\r\nOK"},
        FilterCase{"AStartThatFallsShortGoesOnInOrder", "+CRE\r\n+CG\r\n+W1\r\nR\r\n", "+CRE\r\n+CG\r\n+W1\r\nR\r\n"},
        FilterCase{"AnUnsolicitedLineAtTheVeryStart", "+WIND: 7\r\nCONNECT\r\n", "CONNECT\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
