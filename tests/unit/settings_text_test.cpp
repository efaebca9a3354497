// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/task_memory.h"
#include "platform/text.h"
#include "platform/text_conversions.h"

namespace {

// Converts text between the device's single-byte code page and UTF-16, through allocating calls
// whose result the caller releases with taskFree and through bounded calls that fill a caller's
// buffer. The two helpers wrap the allocating calls, check status and pointer, copy the text and
// free the original, so the tables and the round trip compare plain strings. The bounded calls are
// tested directly, with room for fewer characters than the input needs.
std::u16string toWide(const std::string& ansi) {
    char16_t* wide = reinterpret_cast<char16_t*>(1);
    EXPECT_EQ(ansiToWide(ansi.c_str(), &wide), kTextOk);
    EXPECT_NE(wide, nullptr);
    std::u16string text = wide ? std::u16string(wide) : u"";
    taskFree(wide);
    return text;
}

std::string toAnsi(const std::u16string& wide) {
    char* ansi = reinterpret_cast<char*>(1);
    EXPECT_EQ(wideToAnsi(wide.c_str(), &ansi), kTextOk);
    EXPECT_NE(ansi, nullptr);
    std::string text = ansi ? std::string(ansi) : "";
    taskFree(ansi);
    return text;
}

struct TextCase {
    const char* ansi;
    const char16_t* wide;
};

TEST(SettingsText, ConvertsWithTheDevicesCodePage) {
    const TextCase cases[] = {
        {"", u""},
        {"Movistar", u"Movistar"},
        {"Telef\xf3nica Espa\xf1" "a", u"Telefónica España"},
        {"\x80 5 \x8a\x9f", u"€ 5 ŠŸ"},
        {"\xbf\xa1\xe7\xfc\xdf\xff", u"¿¡çüßÿ"},
        {"\x81\x8d\x8f\x90\x9d", u"\u0081\u008d\u008f\u0090\u009d"},  // undefined in the code page
        {"tab\tcr\r\n", u"tab\tcr\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toWide(c.ansi), c.wide) << c.ansi;
        EXPECT_EQ(toAnsi(c.wide), c.ansi) << c.ansi;
    }
}

TEST(SettingsText, EveryByteRoundTrips) {
    std::string all;
    // Byte 0 is left out because c_str() passes NUL-terminated text and it would end the string;
    // the other 255 values must each give exactly one UTF-16 unit.
    for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
    std::u16string wide = toWide(all);
    EXPECT_EQ(wide.size(), all.size());
    EXPECT_EQ(toAnsi(wide), all);
}

// Checked in one direction only, since a question mark cannot lead back to the lost character. The
// surrogate pair makes four units into three bytes, so a pair counts as one replacement.
TEST(SettingsText, CharactersTheCodePageLacksBecomeQuestionMarks) {
    const TextCase cases[] = {
        {"?ukasz", u"Łukasz"},
        {"a?b", u"a\U0001F600b"},  // one character, two units
        {"a?b", u"a\xd800" u"b"},  // a lone high surrogate
        {"a?b", u"a\xdc00" u"b"},  // a lone low surrogate
        {"end?", u"end\xd800"},
        {"\xe9?\xe9", u"é\u4e2dé"},
    };
    for (const auto& c : cases) EXPECT_EQ(toAnsi(c.wide), c.ansi) << c.ansi;
}

TEST(SettingsText, MissingTextGivesSuccessAndNoResult) {
    // Starts non-null, so the null check proves that the call stored a null itself.
    char16_t* wide = reinterpret_cast<char16_t*>(1);
    EXPECT_EQ(ansiToWide(nullptr, &wide), kTextOk);
    EXPECT_EQ(wide, nullptr);
    char* ansi = reinterpret_cast<char*>(1);
    EXPECT_EQ(wideToAnsi(nullptr, &ansi), kTextOk);
    EXPECT_EQ(ansi, nullptr);
}

TEST(SettingsText, FailedConversionReportsTheErrorAndWritesNothingPastTheRoom) {
    // Only three elements are offered as room; the fourth is a sentinel that must keep its x.
    char16_t wide[4] = {u'x', u'x', u'x', u'x'};
    int error = 0;
    EXPECT_EQ(ansiToUtf16("abcdef", 6, wide, 3, &error), -1);
    EXPECT_EQ(error, E2BIG);
    EXPECT_EQ(wide[3], u'x');
    char ansi[4] = {'x', 'x', 'x', 'x'};
    error = 0;
    EXPECT_EQ(utf16ToAnsi(u"abcdef", 6, ansi, 3, &error), -1);
    EXPECT_EQ(error, E2BIG);
    EXPECT_EQ(ansi[3], 'x');
    error = 0;
    EXPECT_EQ(utf16ToAnsi(u"\u4e2d\u4e2d\u4e2d\u4e2d", 4, ansi, 3, &error), -1);  // replacements too
    EXPECT_EQ(error, E2BIG);
    EXPECT_EQ(ansi[3], 'x');
    // Where E2BIG is 7, this is 0x80070007; the set top bit makes the status negative.
    EXPECT_EQ(textStatusForError(E2BIG), static_cast<int32_t>(0x80070000u | E2BIG));
    EXPECT_LT(textStatusForError(E2BIG), 0);
}

}  // namespace
