// SPDX-License-Identifier: BSD-2-Clause
// The diagnostics' line, time and repeat rule that every system's sinks
// share, on their own (the sinks are tested through logEvent).
#include <gtest/gtest.h>

#include <string>

#include "platform/diagnostics_text.h"

namespace {

TEST(DiagnosticsText, TheTimeIsUtcToTheMillisecondAcrossCalendarEdges) {
    struct Case {
        int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1'700'000'000'000, "2023-11-14T22:13:20.000Z"},
        {951'868'799'999, "2000-02-29T23:59:59.999Z"},    // a leap day of a century
        {4'107'542'400'000, "2100-03-01T00:00:00.000Z"},  // 2100 has no 29 February
        {253'402'300'799'001, "9999-12-31T23:59:59.001Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(utcTimeText(c.ms), c.text) << c.ms;
}

TEST(DiagnosticsText, ALineHasTheTimeTheLevelTheSubsystemAndTheVisibleText) {
    std::string text;
    appendVisible(text, "OK\r\n\x01 caf\xc3\xa9 \xff");
    EXPECT_EQ(text, "OK\\r\\n\\x01 caf\xc3\xa9 \\xFF");
    EXPECT_EQ(plainLogLine(1'700'000'000'123, LogLevel::Info, "gsm", text),
              "2023-11-14T22:13:20.123Z gnsslink info gsm: " + text + "\n");
}

// When the remembered lines are full, only those older than a minute are
// forgotten: a line written just before stays held back.
TEST(DiagnosticsText, AFullMemoryForgetsOnlyTheLinesOlderThanAMinute) {
    RepeatRule rule;
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(rule.admit(0, LogLevel::Warning, "t", "old " + std::to_string(i)));
    ASSERT_TRUE(rule.admit(50'000, LogLevel::Warning, "t", "recent"));
    EXPECT_TRUE(rule.admit(70'000, LogLevel::Warning, "t", "new"));
    EXPECT_FALSE(rule.admit(80'000, LogLevel::Warning, "t", "recent")) << "held back for a minute";
    EXPECT_EQ(rule.admit(110'000, LogLevel::Warning, "t", "recent"),
              "recent (1 more times since it was last written)");
    rule.forget();
    EXPECT_EQ(rule.admit(110'001, LogLevel::Warning, "t", "recent"), "recent");
}

}  // namespace
