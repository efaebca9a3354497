// SPDX-License-Identifier: BSD-2-Clause
// The console's reconnect rules on its own clock: growing waits with their
// spread, the hourly bound, refusals for good, the reset on success; and what
// it reads from the library's diagnostics lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reconnect.h"

namespace {

constexpr int64_t kS = 1000;

// A plan whose stream was set up at 0 and lost once the set-up settled; the
// spread's random number is fixed by the test.
struct Plan {
    // The lambda reads random through this at each call, so a test may change it after
    // construction, but a copied or moved Plan would still read the old object.
    explicit Plan(ReconnectRules rules = {}) : plan(rules, [this] { return random; }) {
        plan.streamSetUp("MAD0", 0);
    }
    // Runs failing attempts whenever due from `from`, in steps of one
    // second, until `until`; the start of each attempt, each lasting `lasts`.
    std::vector<int64_t> failingAttempts(int64_t from, int64_t until, int64_t lasts = 0) {
        std::vector<int64_t> starts;
        for (int64_t now = from; now < until; now += kS) {
            if (!plan.due(true, true, now)) continue;
            starts.push_back(now);
            plan.attemptStarted(now);
            // The failure is reported at the end of the attempt, and the loop then adds its own
            // second: an attempt begun at 40 s and lasting 5 s is followed by a check at 46 s.
            now += lasts;
            plan.attemptFailed(now);
        }
        return starts;
    }
    double random = 0.5;  // no spread
    ReconnectPlan plan;
};

TEST(ConsoleReconnect, WaitsDoubleFromTheEndOfEachAttemptUpToTheLongest) {
    ReconnectRules rules;
    // High enough that the hourly bound does not stretch the waits measured here.
    rules.perHour = 60;
    Plan p(rules);
    const int64_t lost = 40 * kS;
    std::vector<int64_t> starts = p.failingAttempts(lost, lost + 40 * 60 * kS, 5 * kS);
    // Seven waits need eight starts; with fewer, begin() + 7 below would run past the end.
    ASSERT_GE(starts.size(), 8u);
    std::vector<int64_t> waits;
    // Taking off the 5 s that each attempt lasts leaves the wait as counted from its failure, not
    // from its start.
    for (size_t i = 1; i < starts.size(); ++i) waits.push_back(starts[i] - starts[i - 1] - 5 * kS);
    EXPECT_EQ(starts[0], lost) << "the first attempt goes once the loss is seen";
    EXPECT_EQ(std::vector<int64_t>(waits.begin(), waits.begin() + 7),
              (std::vector<int64_t>{30 * kS, 60 * kS, 120 * kS, 240 * kS, 480 * kS, 600 * kS, 600 * kS}));
}

TEST(ConsoleReconnect, TheSpreadMovesEachWaitByAtMostItsShare) {
    for (double random : {0.0, 0.999}) {
        Plan p;
        p.random = random;
        ASSERT_TRUE(p.plan.due(true, true, 40 * kS));
        p.plan.attemptStarted(40 * kS);
        p.plan.attemptFailed(40 * kS);
        int64_t next = *p.plan.nextAttemptMs() - 40 * kS;
        // Both values fit 30 s x (0.9 + 0.2 x random): 0.0 gives 27 s and 0.999 gives 32.994 s,
        // while 0.5 leaves 30 s.
        EXPECT_EQ(next, random == 0.0 ? 27 * kS : 32'994) << random;
    }
}

TEST(ConsoleReconnect, AtMostSixAttemptsInAnyHour) {
    ReconnectRules rules;
    // Equal bounds keep the wait flat at 60 s, so six attempts go from 40 s to 340 s and the
    // hourly bound alone holds the seventh back until 3640 s.
    rules.minWaitMs = rules.maxWaitMs = 60 * kS;
    Plan p(rules);
    std::vector<int64_t> starts = p.failingAttempts(40 * kS, 40 * kS + 3 * kHourMs);
    // Comparing each start with the sixth after it checks a sliding hour, not clock hours. Writing
    // i + 6 on the left avoids the unsigned wrap of size() - 6.
    for (size_t i = 0; i + 6 < starts.size(); ++i)
        EXPECT_GE(starts[i + 6] - starts[i], kHourMs) << "attempt " << i + 7;
    EXPECT_EQ(starts[6], starts[0] + kHourMs) << "the seventh waits for the first to leave the hour";
    EXPECT_EQ(starts.size(), 18u);
}

TEST(ConsoleReconnect, NothingBeforeAStreamWasSetUpOrWhileTheLinkCannotBeReached) {
    ReconnectPlan fresh(ReconnectRules{}, [] { return 0.5; });
    EXPECT_FALSE(fresh.due(true, true, 100 * kS)) << "no stream set up in this session";
    // The arguments of due() are whether the corrections are missing, whether the link is online
    // and the time. At 10 s the set-up has not settled yet, although both flags would allow an
    // attempt; at 41 s all three conditions hold.
    Plan p;
    EXPECT_FALSE(p.plan.due(true, true, 10 * kS)) << "the old loss, right after the set-up";
    EXPECT_FALSE(p.plan.due(true, false, 40 * kS)) << "the link is not online";
    EXPECT_TRUE(p.plan.due(true, true, 41 * kS));
    EXPECT_FALSE(p.plan.due(false, true, 42 * kS)) << "the corrections came back";
    ReconnectRules off;
    off.on = false;
    Plan none(off);
    EXPECT_FALSE(none.plan.due(true, true, 100 * kS)) << "--no-reconnect";
}

TEST(ConsoleReconnect, ARefusalForGoodStopsUntilTheUserSetsAStreamUp) {
    Plan p;
    ASSERT_TRUE(p.plan.due(true, true, 40 * kS));
    p.plan.attemptStarted(40 * kS);
    p.plan.refusedForGood("ERROR: Usuario o contraseña no válidos");
    // The failure reported after the refusal must not schedule another wait: the stop outlasts it.
    p.plan.attemptFailed(45 * kS);
    EXPECT_TRUE(p.failingAttempts(45 * kS, 3 * kHourMs).empty());
    EXPECT_EQ(p.plan.status(50 * kS), "reconnect to MAD0 stopped: ERROR: Usuario o contraseña no válidos");
    p.plan.streamSetUp("MAD1", 100 * kS);
    EXPECT_TRUE(p.plan.due(true, true, 130 * kS));
    EXPECT_EQ(p.plan.mountPoint(), "MAD1");
}

TEST(ConsoleReconnect, SuccessResetsTheWaitsAndTheStatusSaysWhereItStands) {
    Plan p;
    std::vector<int64_t> starts = p.failingAttempts(40 * kS, 200 * kS);
    ASSERT_EQ(starts.size(), 3u);  // at 40, 70 and 130 s
    // The third attempt failed at 130 s and the wait has doubled to 120 s, so the fourth falls at
    // 250 s, 110 s from now.
    EXPECT_EQ(p.plan.status(140 * kS), "reconnecting to MAD0, attempt 4, next in 110 s");
    p.plan.attemptStarted(250 * kS);
    // Success is a streamSetUp with no attemptFailed before it; it clears both the status and the
    // doubled wait.
    p.plan.streamSetUp("MAD0", 255 * kS);
    EXPECT_EQ(p.plan.status(256 * kS), "");
    // Lost again: at once, then 30 s again.
    EXPECT_EQ(p.failingAttempts(300 * kS, 340 * kS), (std::vector<int64_t>{300 * kS, 330 * kS}));
}

TEST(ConsoleReconnect, ReadsWhichStreamWasSetUpOrRefusedFromTheDiagnostics) {
    // The mount point keeps its backslashes as they stand in the line. Both refusals for good
    // carry a "shown" text, which becomes why; the 503 refusal has none and yields None.
    const struct {
        std::string line;
        StreamNews::Kind kind;
        int receiver;
        std::string text;  // the mount point, or why
    } cases[] = {
        {"2026-12-26T11:00:00.000Z gnsslink info ntrip: correction stream set up for the rover: caster "
         "127.0.0.1:2101, mount point \"MAD0\"",
         StreamNews::SetUp, 1, "MAD0"},
        {"2026-12-26T11:00:00.000Z gnsslink info ntrip: correction stream set up for the base: caster "
         "caster.example:2101, mount point \"VRS \\\"3\\\"\"",
         StreamNews::SetUp, 0, "VRS \\\"3\\\""},
        {"2026-12-26T11:00:00.000Z gnsslink error ntrip: the caster 127.0.0.1:2101 refused mount point "
         "\"MAD0\" for the rover: \"HTTP/1.0 401 Unauthorized\" (shown: ERROR: Usuario o contraseña no válidos)",
         StreamNews::RefusedForGood, 1, "ERROR: Usuario o contraseña no válidos"},
        {"2026-12-26T11:00:00.000Z gnsslink error ntrip: the caster 127.0.0.1:2101 refused mount point "
         "\"MAD0\" for the base: \"SOURCETABLE 200 OK\" (shown: ERROR: Punto de montaje desconocido)",
         StreamNews::RefusedForGood, 0, "ERROR: Punto de montaje desconocido"},
        {"2026-12-26T11:00:00.000Z gnsslink error ntrip: the caster 127.0.0.1:2101 refused mount point "
         "\"MAD0\" for the rover: \"HTTP/1.0 503 Busy\"",
         StreamNews::None, -1, ""},
        {"2026-12-26T11:00:00.000Z gnsslink error gsm: rover modem step failed with \"ERROR 7\"",
         StreamNews::None, -1, ""},
    };
    for (const auto& c : cases) {
        StreamNews news = readStreamNews(c.line);
        EXPECT_EQ(news.kind, c.kind) << c.line;
        if (c.kind == StreamNews::None) continue;
        EXPECT_EQ(news.receiver, c.receiver) << c.line;
        EXPECT_EQ(c.kind == StreamNews::SetUp ? news.mountPoint : news.why, c.text) << c.line;
    }
}

TEST(ConsoleReconnect, TheScriptSelectsTheMountPointByItsName) {
    // The quote in the name gets a backslash in the select line, and 180 goes into the timeout
    // line.
    EXPECT_EQ(reconnectScript("MA\"D0", 180),
              "# gnsslink-console: the correction stream set up again after its loss\n"
              "timeout 180\n"
              "dialog 105\n"
              "click 1001\n"
              "dialog 106\n"
              "select 1024 \"MA\\\"D0\"\n"
              "click 1001\n"
              "message \"GSM configurado correctamente\" ok\n");
}

}  // namespace
