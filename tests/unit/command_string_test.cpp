// SPDX-License-Identifier: BSD-2-Clause
// The command-string grammar, the status-line search across reads and the
// rewriting of status lines into the nine-field form.
#include "receiver/command_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"

namespace {

// Failure messages show a case by its description.
template <typename Case>
    requires requires(const Case& c) { c.what; }
// GoogleTest finds this overload by argument-dependent lookup, because the case types share this
// unnamed namespace. The constraint keeps it away from types without a what member.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

// One step of taking a command string apart: an opcode or an argument, what
// it yields and where the cursor stands afterwards.
struct Step {
    enum Kind { Opcode, Argument } kind;
    int opcode = 0;
    std::string argument;
    int cursorAfter = 0;
};
Step op(int value, int cursor) { return {Step::Opcode, value, "", cursor}; }
Step arg(std::string value, int cursor) { return {Step::Argument, 0, std::move(value), cursor}; }

struct GrammarCase {
    const char* what;
    std::string text;
    std::vector<Step> steps;
};

class CommandGrammar : public testing::TestWithParam<GrammarCase> {};

// The steps share one cursor, so each call starts where the previous one stopped and a wrong
// advance also upsets the steps after it.
TEST_P(CommandGrammar, ReadsOpcodesAndArguments) {
    const GrammarCase& c = GetParam();
    // An exact-size copy, so that reading past the terminator is caught by
    // the address sanitizer.
    auto text = std::make_unique<char[]>(c.text.size() + 1);
    std::memcpy(text.get(), c.text.c_str(), c.text.size() + 1);
    int cursor = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (step.kind == Step::Opcode) {
            EXPECT_EQ(readOpcode(text.get(), cursor), step.opcode);
        } else {
            char* argument = readArgument(text.get(), cursor);
            // An ASSERT, since building a std::string from a null pointer would be undefined
            // behaviour; it leaves the test body at once.
            ASSERT_NE(argument, nullptr);
            EXPECT_EQ(std::string(argument), step.argument);
            // The caller owns the returned string and releases it with free, not delete.
            std::free(argument);
        }
        EXPECT_EQ(cursor, step.cursorAfter);
    }
    // The cursor may come to rest on the terminator but must not pass it, even when reading goes
    // on after the text has ended.
    EXPECT_LE(cursor, static_cast<int>(c.text.size()));
}

// Each cursor stands after the separator just consumed. In "10[1.5,-2.5,3.5],17" the opcode and
// its [ take indexes 0 to 2, giving 3; commas at 6 and 11 give 7 and 12; the last argument
// swallows ] at 15 and the comma at 16, giving 17. At the end of the text nothing more is skipped,
// so "7[10]" stops at 5. Overlong text is cut in value but consumed whole: an opcode keeps seven
// characters, which fit an int, and an argument nineteen.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandGrammar,
    testing::Values(
        GrammarCase{"three plain commands", "2,3,4", {op(2, 2), op(3, 4), op(4, 5)}},
        GrammarCase{"one argument", "7[10]", {op(7, 2), arg("10", 5)}},
        GrammarCase{"three arguments then a command",
                    "10[1.5,-2.5,3.5],17",
                    {op(10, 3), arg("1.5", 7), arg("-2.5", 12), arg("3.5", 17), op(17, 19)}},
        GrammarCase{"character after ] is skipped", "7[10]2", {op(7, 2), arg("10", 6)}},
        GrammarCase{"trailing comma is consumed", "5,", {op(5, 2)}},
        GrammarCase{"leading comma is part of the opcode text", ",5", {op(0, 2)}},
        GrammarCase{"argument of a plain opcode is the next opcode", "0[5]", {op(0, 2), op(5, 4)}},
        GrammarCase{"opcode beyond the table", "25", {op(25, 2)}},
        GrammarCase{"negative opcode", "-1", {op(-1, 2)}},
        GrammarCase{"log command",
                    "12[GPGGA,COM1,5]",
                    {op(12, 3), arg("GPGGA", 9), arg("COM1", 14), arg("5", 16)}},
        GrammarCase{"blanks and sign as atoi reads them", " +12,x5", {op(12, 5), op(0, 7)}},
        GrammarCase{"second comma starts an opcode text", "5,,3", {op(5, 2), op(0, 4)}},
        GrammarCase{"first argument character is taken whatever it is", "7[]", {op(7, 2), arg("]", 3)}},
        GrammarCase{"empty text", "", {op(0, 0)}},
        GrammarCase{"text ends after [", "7[", {op(7, 2), arg("", 2), arg("", 2)}},
        GrammarCase{"text ends inside the arguments",
                    "10[1.5,",
                    {op(10, 3), arg("1.5", 7), arg("", 7), arg("", 7)}},
        GrammarCase{"opcode text over seven characters is cut", "123456789,2",
                    {op(1234567, 10), op(2, 11)}},
        GrammarCase{"huge opcode text cannot overflow", "99999999999999999999", {op(9999999, 20)}},
        GrammarCase{"argument over nineteen characters is cut",
                    "7[ABCDEFGHIJKLMNOPQRSTUVWXYZ],3",
                    {op(7, 2), arg("ABCDEFGHIJKLMNOPQRS", 30), op(3, 31)}}),
    caseName<GrammarCase>);

// ---- findStatusStart ------------------------------------------------------

struct SearchCase {
    const char* what;
    std::vector<std::string> chunks;
    // One entry per chunk: the index of the S within that chunk, not within the joined text, or -1
    // when no start is found.
    std::vector<int> results;
    // Progress left in the link after the last chunk: 1 when a closing line feed still waits for
    // its S, otherwise 0.
    int matchAfter;
};

class StatusSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(StatusSearch, FindsTheFirstStatusLineAcrossChunks) {
    const SearchCase& c = GetParam();
    // One link for the whole case, because it carries the progress between reads; a new link per
    // chunk would lose a line feed at a chunk's end.
    ReceiverLink link;
    ASSERT_EQ(c.chunks.size(), c.results.size());
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        // No terminator: the search must stay within count bytes.
        std::vector<char> bytes(c.chunks[i].begin(), c.chunks[i].end());
        EXPECT_EQ(findStatusStart(bytes.data(), static_cast<int>(bytes.size()), link),
                  c.results[i]);
    }
    EXPECT_EQ(link.statusMatch.load(), c.matchAfter);
}

// A start needs a line feed before it, so STATUS as the first bytes on a fresh link gives -1. A
// line feed that ends one chunk pairs with an S opening the next, which gives 0 there. After a hit
// the rest of the chunk stays unread: in "\nSTATUS\r\n" the search stops at 1, the closing line
// feed goes unnoticed and the STATUS opening the next chunk gives -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusSearch,
    testing::Values(
        SearchCase{"inside one chunk", {"$GPGGA,1\r\nSTATUS,1"}, {10}, 0},
        SearchCase{"no line feed before S", {"STATUS,1,2\r\n"}, {-1}, 1},
        SearchCase{"nothing", {"abc"}, {-1}, 0},
        SearchCase{"line feed at the end, S at the next start", {"abc\r\n", "STATUS"}, {-1, 0}, 0},
        SearchCase{"pattern completes on the last byte", {"ab\nS"}, {3}, 0},
        SearchCase{"two line feeds before S", {"x\n\nS"}, {3}, 0},
        SearchCase{"line feed then something else", {"abc\n", "xS"}, {-1, -1}, 0},
        SearchCase{"empty chunk keeps the progress", {"a\n", "", "S"}, {-1, -1, 0}, 0},
        SearchCase{"only the first start is reported", {"\nS\nS"}, {1}, 0},
        // 0x8A and 0xD3 are a line feed and an S with the top bit set.
        SearchCase{"bytes above 0x7F are neither line feed nor S",
                   {"\x8A\xD3\n\xFFS", "\n\xD3"},
                   {-1, -1},
                   0},
        SearchCase{"bytes after a reported start are not scanned",
                   {"\nSTATUS\r\n", "STATUS\r\n", "$GP\nS"},
                   {1, -1, 4},
                   0}),
    caseName<SearchCase>);

// The search looks at whole groups and blocks of bytes and at a last block
// that overlaps the one before: it must agree with a byte-by-byte scan
// wherever the pattern lies in reads of every length up to a few groups,
// among line feeds and S's that do not form it.
TEST(StatusSearchBlocks, AgreesWithAScanOfEveryByte) {
    // The plain reference to compare with. It starts at index 1 because a fresh link has seen no
    // line feed before byte 0, so an S there cannot match.
    auto scan = [](const std::vector<char>& bytes) {
        for (size_t i = 1; i < bytes.size(); ++i) {
            if (bytes[i - 1] == '\n' && bytes[i] == 'S') return static_cast<int>(i);
        }
        return -1;
    };
    const std::string decoys = "S,\nA";  // an S after A, a line feed before A
    for (int count = 1; count <= 300; ++count) {
        std::vector<char> filler(static_cast<size_t>(count));
        // The repeated four bytes hold no match even where one copy meets the next, so the pair
        // planted below is the sole one in the buffer.
        for (int i = 0; i < count; ++i) filler[static_cast<size_t>(i)] = decoys[static_cast<size_t>(i) % decoys.size()];
        // at == 0: no pattern at all.
        for (int at = 0; at < count; ++at) {
            std::vector<char> bytes = filler;  // exactly count bytes: no terminator to stop at
            if (at > 0) {
                bytes[static_cast<size_t>(at - 1)] = '\n';
                bytes[static_cast<size_t>(at)] = 'S';
            }
            ReceiverLink link;
            ASSERT_EQ(findStatusStart(bytes.data(), count, link), scan(bytes)) << "count " << count << ", S at " << at;
        }
    }
}

TEST(StatusSearchLinks, EachLinkKeepsItsOwnProgress) {
    ReceiverLink base;
    ReceiverLink rover;
    EXPECT_EQ(findStatusStart("x\n", 2, base), -1);
    // The rover has seen no line feed, so its S does not match although the base's last read ended
    // in one. Nor may this call disturb the base's progress, which the next line checks.
    EXPECT_EQ(findStatusStart("S", 1, rover), -1);
    EXPECT_EQ(findStatusStart("S", 1, base), 0);
}

// ---- normalizeStatusLine --------------------------------------------------

struct RewriteCase {
    const char* what;
    std::string line;
    std::string expected;
    // The test sets the flag to 1 beforehand. Exactly nine fields closed by a carriage return
    // clear it to 0; in the other cases it stays 1.
    int extendedBoxAfter;
};

class StatusRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(StatusRewrite, RewritesIntoTheNineFieldForm) {
    const RewriteCase& c = GetParam();
    ReceiverLink link;
    link.extendedBox = 1;
    std::vector<char> line(500, '\0');
    std::memcpy(line.data(), c.line.data(), c.line.size());
    normalizeStatusLine(line.data(), static_cast<int>(line.size()), link);
    EXPECT_EQ(std::string(line.data()), c.expected);
    EXPECT_EQ(link.extendedBox.load(), c.extendedBoxAfter);
}

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// A tenth field makes the line extended: it is cut to nine fields, empty ones become 0.0 in the
// first two places and 0 in the others, and a tenth field ending in 3 puts 64 in the sixth. So
// 12.5,,3,,7,1,0,,5,3,9 turns into 12.5,0.0,3,0,7,64,0,0,5. The length limit counts the whole
// result: 7 characters of prefix, 174 x's, 16 for eight short fields with their commas and 2 for
// the line end make 199, and one x more is too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusRewrite,
    testing::Values(
        RewriteCase{"extended line with empty fields", "STATUS,12.5,,3,,7,1,0,,5,3,9\r\n",
                    "STATUS,12.5,0.0,3,0,7,64,0,0,5\r\n", 1},
        RewriteCase{"nine fields stay and clear the flag", "STATUS,12.5,,3,,7,1,0,,5\r\n",
                    "STATUS,12.5,,3,,7,1,0,,5\r\n", 0},
        RewriteCase{"seven characters shorter", "STATUS,1.0,2.0,2,1,3,4,5,0,6,3,70,80\r\n",
                    "STATUS,1.0,2.0,2,1,3,64,5,0,6\r\n", 1},
        RewriteCase{"two characters longer", "STATUS,1.0,,2,,3,4,5,,6,3,7\r\n",
                    "STATUS,1.0,0.0,2,0,3,64,5,0,6\r\n", 1},
        RewriteCase{"tenth field 13 ends in 3", "STATUS,a,b,c,d,e,f,g,h,i,13\r\n",
                    "STATUS,a,b,c,d,e,64,g,h,i\r\n", 1},
        RewriteCase{"tenth field not ending in 3", "STATUS,a,b,c,d,e,f,g,h,i,4,3\r\n",
                    "STATUS,a,b,c,d,e,f,g,h,i\r\n", 1},
        RewriteCase{"empty tenth field matches nothing", "STATUS,a,b,c,d,e,f,g,h,i,,3\r\n",
                    "STATUS,a,b,c,d,e,f,g,h,i\r\n", 1},
        RewriteCase{"every field empty", "STATUS,,,,,,,,,,3\r\n", "STATUS,0.0,0.0,0,0,0,64,0,0,0\r\n",
                    1},
        RewriteCase{"carriage return inside is written as a comma",
                    "STATUS,1,2\r3,4,5,6,7,8,9,3\r\n", "STATUS,1,2,3,4,5,64,7,8,9\r\n", 1},
        RewriteCase{"first seven characters are not compared", "XXXXXXXa,b,c,d,e,f,g,h,i,3\r\n",
                    "STATUS,a,b,c,d,e,64,g,h,i\r\n", 1},
        RewriteCase{"fewer than nine fields stay", "STATUS,1,2,3\r\n", "STATUS,1,2,3\r\n", 1},
        // A comma, a carriage return and a 3 with the top bit set are text.
        RewriteCase{"bytes above 0x7F are field text",
                    "STATUS,\xAC" "1,\x8D" "2,3,4,5,6,7,8,9,\xB3\r\n",
                    "STATUS,\xAC" "1,\x8D" "2,3,4,5,6,7,8,9\r\n", 1},
        RewriteCase{"line feed without carriage return ends no field",
                    "STATUS,1,2,3,4,5,6,7,8,9\n", "STATUS,1,2,3,4,5,6,7,8,9\n", 1},
        RewriteCase{"shorter than the prefix", "STAT", "STAT", 1},
        RewriteCase{"rewritten line of 199 characters fits",
                    "STATUS," + repeat('x', 174) + ",1,2,3,4,5,6,7,8,4\r\n",
                    "STATUS," + repeat('x', 174) + ",1,2,3,4,5,6,7,8\r\n", 1},
        RewriteCase{"rewritten line of 200 characters stays as it is",
                    "STATUS," + repeat('x', 175) + ",1,2,3,4,5,6,7,8,4\r\n",
                    "STATUS," + repeat('x', 175) + ",1,2,3,4,5,6,7,8,4\r\n", 1},
        RewriteCase{"long nine-field line is not changed",
                    "STATUS," + repeat('x', 300) + ",1,2,3,4,5,6,7,8\r\n",
                    "STATUS," + repeat('x', 300) + ",1,2,3,4,5,6,7,8\r\n", 0}),
    caseName<RewriteCase>);

// Lines in exact-size buffers: the rewriting must neither read nor write
// outside line[0, capacity).
struct BoundCase {
    const char* what;
    std::string bytes;  // the whole buffer, terminator included if any
};

class StatusRewriteBounds : public testing::TestWithParam<BoundCase> {};

TEST_P(StatusRewriteBounds, StaysInsideTheBuffer) {
    const BoundCase& c = GetParam();
    ReceiverLink link;
    link.extendedBox = 1;
    auto line = std::make_unique<char[]>(c.bytes.size());
    std::memcpy(line.get(), c.bytes.data(), c.bytes.size());
    normalizeStatusLine(line.get(), static_cast<int>(c.bytes.size()), link);
    // Built with an explicit length, so that buffers without a terminator are compared whole.
    EXPECT_EQ(std::string(line.get(), c.bytes.size()), c.bytes);
    EXPECT_EQ(link.extendedBox.load(), 1);
}

// Each buffer must come back unchanged. The nine empty fields, for instance, would grow to 31
// characters plus a terminator, and that buffer has 20 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusRewriteBounds,
    testing::Values(
        BoundCase{"no terminator, fields run to the end", "STATUS,1,2,3,4,5,6,7"},
        BoundCase{"no terminator after nine fields", "STATUS,1,2,3,4,5,6,7,8,9,"},
        BoundCase{"rewritten form longer than the buffer", std::string("STATUS,,,,,,,,,,3\r\n", 20)},
        BoundCase{"prefix cut by the buffer", "STATUS"}),
    caseName<BoundCase>);

// ---- overlayText ----------------------------------------------------------

struct OverlayCase {
    const char* what;
    const char* text;
    int start;
    int limit;
    std::string expected;  // destination of 6 bytes afterwards
};

class Overlay : public testing::TestWithParam<OverlayCase> {};

TEST_P(Overlay, WritesOnlyBelowTheLimit) {
    const OverlayCase& c = GetParam();
    char destination[6];
    // The x's reveal untouched neighbours, and a terminator written by mistake would show up as a
    // zero byte among them.
    std::memset(destination, 'x', sizeof destination);
    // The result is the full length of the text even when some or all of it is dropped, so it does
    // not tell how much was written.
    EXPECT_EQ(overlayText(destination, c.text, c.start, c.limit),
              static_cast<int>(std::strlen(c.text)));
    EXPECT_EQ(std::string(destination, sizeof destination), c.expected);
}

// Each character goes to start plus its own index, if that lies from 0 up to but not including the
// limit. With start -1, abc loses its a and puts b at 0 and c at 1; with start 4 and limit 6, abcd
// keeps just ab.
INSTANTIATE_TEST_SUITE_P(
    Cases, Overlay,
    testing::Values(OverlayCase{"fits, no terminator", "ab", 1, 6, "xabxxx"},
                    OverlayCase{"cut at the limit", "abcd", 4, 6, "xxxxab"},
                    OverlayCase{"limit inside the buffer", "abcd", 0, 3, "abcxxx"},
                    OverlayCase{"start at the limit", "ab", 6, 6, "xxxxxx"},
                    OverlayCase{"start beyond the limit", "ab", 9, 6, "xxxxxx"},
                    OverlayCase{"negative start writes from index 0", "abc", -1, 6, "bcxxxx"},
                    OverlayCase{"empty text", "", 2, 6, "xxxxxx"}),
    caseName<OverlayCase>);

}  // namespace
