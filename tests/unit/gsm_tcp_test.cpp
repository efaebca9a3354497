// SPDX-License-Identifier: BSD-2-Clause
// The two TCP procedures step by step against the scripted modem: the bytes
// of every command, each failing step with its text (shown before the
// channel is closed) and result, the stack restart of the AT+WIP set, the
// data modes, and the GPRS activation wait of the AT# set.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_modem.h"
#include "fakes/modem_sends.h"
#include "fakes/link_fixture.h"
#include "gsm/connection_params.h"
#include "gsm/modem_channel.h"
#include "gsm/modem_connection.h"
#include "links/link_io.h"
#include "platform/clock.h"
#include "platform/ui/headless_driver.h"

namespace {

using Procedure = int (*)(ReceiverLink&, HWND);

// Shown part of the way through both procedures. Failures before that point leave the error as the
// single text, later ones leave two.
constexpr const char16_t* kOperatorText = u"Estableciendo conexión con el operador...";

// Appends to a copy of the list, so kWip and kAtHash can be passed in directly.
Sends repeated(Sends a, int times, const std::string& text) {
    a.insert(a.end(), times, text);
    return a;
}
// Stops before index count, which must not exceed the size of the list; with 0 the result is
// empty, as for a failure in the very first step.
Sends firstOf(const Sends& all, size_t count) {
    return Sends(all.begin(), all.begin() + count);
}

// Fixture that calls one TCP procedure directly, without the configuration steps of the bring-up.
// Peer and modem are members built in SetUp, so a loop can call TearDown and SetUp to get a new
// pair for each case.
class GsmTcp : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        resetConnectionParams();
        ASSERT_EQ(setOperator("movistar", "movistar.es", "MOVISTAR", "secreto"), 1);
        ASSERT_EQ(setCasterAddress("caster.example.org", "2101"), 1);
        // Parameters, peer and modem are all new after this. Anything a test changes on them has
        // to be set again after each SetUp, not once before the loop.
        peer = connectBase();
        modem = std::make_unique<FakeModem>(peer);
        // A test that assigns its own observer replaces this one, and textAtClose is then no
        // longer updated unless the new observer does it.
        modem->observer = [this](const std::string& text) {
            if (text == "$VRS-\r\n") textAtClose = controlText(window, kDialogStatusControl);
        };
    }
    void TearDown() override {
        // The modem goes first, since its observer refers to this fixture and the modem itself
        // works on the link's peer.
        modem.reset();
        detachHeadlessDriver();
        resetConnectionParams();
        LinkFixture::TearDown();
    }
    // Runs the procedure inside dialog 105 with the link already on the
    // modem (before is run first, on the modem too).
    StatusDialogRun run(Procedure procedure, const std::function<void()>& before = nullptr) {
        return runInStatusDialog(105, [&](HWND dialog) {
            // Needed before the procedure runs, because a failing step closes the channel inside
            // it and the observer then reads this window.
            window = dialog;
            // The procedures expect a link that is already switched to the modem. The -1 keeps a
            // failed opening apart from the 0 of a failed step and the 1 of success.
            if (!openModemChannel(baseLink)) return -1;
            if (before) before();
            return procedure(baseLink, dialog);
        });
    }
    // What the procedure sent, without the opening "$VRS+".
    Sends sent() const {
        // Needs at least one send, which holds once run has opened the channel. Just one entry is
        // dropped, so a resent opening would show up in the comparison.
        Sends all = peer->sends();
        return Sends(all.begin() + 1, all.end());
    }

    std::shared_ptr<FakePeer> peer;
    // Held by pointer so that it can be destroyed and rebuilt between the cases of a loop.
    std::unique_ptr<FakeModem> modem;
    HWND window = nullptr;
    // SetUp does not clear it, so in a loop it holds the text of the last close until another one
    // happens.
    std::u16string textAtClose;
};

TEST_F(GsmTcp, WipConnectsInDataMode) {
    // The test names the procedure itself; choosing it by version belongs to openModemConnection
    // and plays no part here.
    StatusDialogRun r = run(openTcpWip);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(sent(), kWip);
    EXPECT_EQ(r.texts, std::vector<std::u16string>{kOperatorText});
    EXPECT_EQ(modem->side(), FakeModem::Side::ModemData);
    EXPECT_EQ(modem->casterHost(), "caster.example.org");
    EXPECT_EQ(modem->casterPort(), "2101");
}

TEST_F(GsmTcp, AtHashConnectsInDataMode) {
    // Set to match the procedure, as the version does not select it here.
    modem->version = "v03";
    StatusDialogRun r = run(openTcpAtHash);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(sent(), kAtHash);
    EXPECT_EQ(r.texts, std::vector<std::u16string>{kOperatorText});
    EXPECT_EQ(modem->side(), FakeModem::Side::ModemData);
    EXPECT_EQ(modem->casterPort(), "2101") << "the port arrives in quotes";
}

// One silent step of a procedure. The step is an index into kWip or kAtHash, depending on the test
// that uses the case.
struct FailCase {
    size_t step;  // index of the command that gets no answer
    int sends;    // how often it goes out
    const char16_t* text;
    int result;
    // True when the operator text was already on display, so that the run shows two texts and not
    // one.
    bool afterOperatorText;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << "step " << c.step;
}

// Silence at step 0 costs six sends and not eleven, and no AT+WIPCFG=0 follows: the stack restart
// is tied to an ERROR reply, not to a missing one.
TEST_F(GsmTcp, EveryWipStepFailsWithItsTextBeforeTheChannelCloses) {
    const FailCase cases[] = {
        {0, 6, u"ERROR 8", 0, false},   {1, 11, u"ERROR 9", 0, false},
        {2, 11, u"ERROR 10", 0, false}, {3, 11, u"ERROR 11", 0, false},
        {4, 11, u"ERROR 12", 0, false}, {5, 11, u"ERROR 13", 0, true},
        {6, 11, u"ERROR 15", 0, true},  {7, 11, u"ERROR 17", 0, true},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        // gtest has already called SetUp once, so the first round throws that state away. A fatal
        // assertion inside a SetUp called by hand only leaves SetUp; the loop goes on.
        TearDown();
        SetUp();
        // Applied to the modem that SetUp has just built, and before run, so the silence is there
        // when the command arrives.
        modem->staySilentAt(kWip[c.step]);
        StatusDialogRun r = run(openTcpWip);
        EXPECT_EQ(r.result, c.result);
        // For step 5 this is five answered commands, eleven times kWip[5] and one "$VRS-", 17 in
        // all.
        EXPECT_EQ(sent(),
                  repeated(repeated(firstOf(kWip, c.step), c.sends, kWip[c.step]), 1, "$VRS-\r\n"));
        ASSERT_FALSE(r.texts.empty());
        EXPECT_EQ(r.texts.back(), c.text);
        EXPECT_EQ(r.texts.size(), c.afterOperatorText ? 2u : 1u);
        EXPECT_EQ(textAtClose, c.text) << "the text is shown before the channel closes";
        EXPECT_EQ(modem->side(), FakeModem::Side::Receiver);
    }
}

// Step 6 is the exception in this set. It is the activation, which waits for a message instead of
// resending, so it goes out once and ends in kModemTimeoutResult with its own text.
TEST_F(GsmTcp, EveryAtHashStepFailsWithItsTextBeforeTheChannelCloses) {
    const FailCase cases[] = {
        {0, 11, u"ERROR 8", 0, false},
        {1, 11, u"ERROR 9", 0, false},
        {2, 11, u"ERROR 10", 0, false},
        {3, 11, u"ERROR 11", 0, false},
        {4, 11, u"ERROR 12", 0, false},
        {5, 11, u"ERROR 13", 0, false},
        {6, 1, u"ERROR: Operador saturado", kModemTimeoutResult, true},
        {7, 11, u"ERROR 14", 0, true},
        {8, 11, u"ERROR 15", 0, true},
        {9, 11, u"ERROR 16", 0, true},
        {10, 11, u"ERROR 17", 0, true},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        TearDown();
        SetUp();
        // Has to follow SetUp, which replaces the modem and with it the version.
        modem->version = "v03";
        modem->staySilentAt(kAtHash[c.step]);
        StatusDialogRun r = run(openTcpAtHash);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(sent(), repeated(repeated(firstOf(kAtHash, c.step), c.sends, kAtHash[c.step]), 1,
                                   "$VRS-\r\n"));
        ASSERT_FALSE(r.texts.empty());
        EXPECT_EQ(r.texts.back(), c.text);
        EXPECT_EQ(r.texts.size(), c.afterOperatorText ? 2u : 1u);
        EXPECT_EQ(textAtClose, c.text) << "the text is shown before the channel closes";
    }
}

TEST_F(GsmTcp, WipRestartsTheIpStackWhenItAnswersError) {
    // The single ERROR meets the first AT+WIPCFG=1. The one sent after AT+WIPCFG=0 gets the
    // modem's normal reply.
    modem->answer("AT+WIPCFG=1\r\n", "\r\nERROR\r\n", 1);
    StatusDialogRun r = run(openTcpWip);
    EXPECT_EQ(r.result, 1);
    Sends expected = {"AT+WIPCFG=1\r\n", "AT+WIPCFG=0\r\n", "AT+WIPCFG=1\r\n"};
    // Starts at index 1 because the third command above already stands for kWip[0].
    expected.insert(expected.end(), kWip.begin() + 1, kWip.end());
    EXPECT_EQ(sent(), expected);
}

TEST_F(GsmTcp, WipGoesOnAfterTheRestartEvenWhenNeitherHalfIsAcknowledged) {
    // The stack is running (so the bearer commands work) but the restart
    // gets no answer at all.
    StatusDialogRun r = run(openTcpWip, [this] {
        // Runs on the modem before the procedure and starts the stack, which the later bearer
        // commands rely on. An ASSERT may stand here since the lambda returns void, but it would
        // leave just the lambda.
        ASSERT_EQ(sendAndWait(baseLink, "AT+WIPCFG=1\r\n", "\r\nOK\r\n"), 1);
        // The one ERROR is used up first and the silence holds from then on. The silence is set
        // for the common beginning "AT+WIPCFG=", so it covers both the stop and the start.
        modem->answer("AT+WIPCFG=1\r\n", "\r\nERROR\r\n", 1);
        modem->staySilentAt("AT+WIPCFG=");
    });
    EXPECT_EQ(r.result, 1);
    // The first entry is the start sent by the lambda, the second the procedure's own, answered
    // with ERROR. Eleven stops and eleven starts follow, which makes 24 AT+WIPCFG commands before
    // kWip goes on at index 1.
    Sends expected = {"AT+WIPCFG=1\r\n", "AT+WIPCFG=1\r\n"};
    expected = repeated(repeated(expected, 11, "AT+WIPCFG=0\r\n"), 11, "AT+WIPCFG=1\r\n");
    expected.insert(expected.end(), kWip.begin() + 1, kWip.end());
    EXPECT_EQ(sent(), expected);
}

TEST_F(GsmTcp, DataModeFollowsTheStreamFormat) {
    struct Case {
        int rtcm3;
        const char* wip;
        const char* atHash;
    };
    // The stream format changes the last number of the command in both sets, but in opposite
    // directions: from 1 to 2 for AT+WIPDATA, from 1 to 0 for AT#DLEMODE.
    for (Case c : {Case{0, "AT+WIPDATA=2,1,1\r\n", "AT#DLEMODE=1,1\r\n"},
                   Case{1, "AT+WIPDATA=2,1,2\r\n", "AT#DLEMODE=1,0\r\n"}}) {
        SCOPED_TRACE(c.rtcm3);
        for (bool atHash : {false, true}) {
            TearDown();
            SetUp();
            // Set after SetUp, which resets the connection parameters.
            connectionParams.rtcm3Stream = c.rtcm3;
            if (atHash) modem->version = "v03";
            EXPECT_EQ(run(atHash ? openTcpAtHash : openTcpWip).result, 1);
            EXPECT_EQ(modem->dataModeCommand(), atHash ? c.atHash : c.wip);
            Sends s = sent();
            // The check above tells which mode the modem ended up in; the count adds that the
            // command went out without a resend.
            EXPECT_EQ(std::count(s.begin(), s.end(), std::string(atHash ? c.atHash : c.wip)), 1);
        }
    }
}

TEST_F(GsmTcp, EmptyUserAndPasswordStillGoOutAsEmptyQuotes) {
    // Replaces the values from SetUp. Empty user and password are accepted, and their commands
    // must still go out rather than be skipped, so the later steps keep their positions.
    ASSERT_EQ(setOperator("movistar", "movistar.es", "", ""), 1);
    EXPECT_EQ(run(openTcpWip).result, 1);
    Sends s = sent();
    EXPECT_EQ(s[3], "AT+WIPBR=2,6,0,\"\"\r\n");
    EXPECT_EQ(s[4], "AT+WIPBR=2,6,1,\"\"\r\n");

    // The other command set needs a new modem, and the SetUp it takes brings back the default user
    // and password, so the empty ones are set once more.
    TearDown();
    SetUp();
    ASSERT_EQ(setOperator("movistar", "movistar.es", "", ""), 1);
    modem->version = "v03";
    EXPECT_EQ(run(openTcpAtHash).result, 1);
    s = sent();
    EXPECT_EQ(s[3], "AT#APNUN=\"\"\r\n");
    EXPECT_EQ(s[4], "AT#APNPW=\"\"\r\n");
}

TEST_F(GsmTcp, LongestValuesGoOutWhole) {
    // 49 characters is the longest text tried here and 65535 the highest TCP port. Each field
    // repeats a letter of its own, so a mix-up between them would show in the comparison.
    const std::string host(49, 'h'), port = "65535", apn(49, 'a'), user(49, 'u'), password(49, 'p');
    ASSERT_EQ(setCasterAddress(host.c_str(), port.c_str()), 1);
    ASSERT_EQ(setOperator("movistar", apn.c_str(), user.c_str(), password.c_str()), 1);
    EXPECT_EQ(run(openTcpWip).result, 1);
    Sends s = sent();
    EXPECT_EQ(s[2], "AT+WIPBR=2,6,11,\"" + apn + "\"\r\n");
    EXPECT_EQ(s[3], "AT+WIPBR=2,6,0,\"" + user + "\"\r\n");
    EXPECT_EQ(s[4], "AT+WIPBR=2,6,1,\"" + password + "\"\r\n");
    // The port stands without quotes in this set, while AT#TCPPORT below carries it in quotes.
    EXPECT_EQ(s[6], "at+wipcreate=2,1,\"" + host + "\"," + port + "\r\n");
    EXPECT_EQ(modem->casterHost(), host);
    EXPECT_EQ(modem->casterPort(), port);

    TearDown();
    SetUp();
    // SetUp has put the short defaults back, so the long values have to be set again for the
    // second procedure.
    ASSERT_EQ(setCasterAddress(host.c_str(), port.c_str()), 1);
    ASSERT_EQ(setOperator("movistar", apn.c_str(), user.c_str(), password.c_str()), 1);
    modem->version = "v03";
    EXPECT_EQ(run(openTcpAtHash).result, 1);
    s = sent();
    EXPECT_EQ(s[2], "AT#APNSERV=\"" + apn + "\"\r\n");
    EXPECT_EQ(s[8], "AT#TCPSERV=1,\"" + host + "\"\r\n");
    EXPECT_EQ(s[9], "AT#TCPPORT=1,\"" + port + "\"\r\n");
}

struct ActivationCase {
    const char* what;
    std::string bytes;  // what follows "AT#CONNECTIONSTART"
    // With 0 the bytes arrive together; otherwise this is the gap that the reading has to bridge
    // between two of them.
    int64_t stepMs;     // between the bytes
    int result;
};

void PrintTo(const ActivationCase& c, std::ostream* os) {
    *os << c.what;
}

TEST_F(GsmTcp, ActivationWaitTakesTheWholeMessageOnly) {
    const std::string message = "Ok_Info_GprsActivation\r\n";
    // The message has 24 bytes, so at 900 ms apart it takes over 20 s; it is still taken because
    // no single gap is long enough to end the wait. In "OOk_Info..." the second O breaks the match
    // but must count as a new beginning. After "+WIND: " the same text belongs to that line and is
    // not taken, and without the final LF the message is incomplete.
    const ActivationCase cases[] = {
        {"the message alone", message, 0, 1},
        {"after other output, far beyond 500 bytes",
         "\r\nOK\r\n" + std::string(2000, 'x') + message, 0, 1},
        {"a byte every 900 ms", message, 900, 1},
        {"split by other bytes", "Ok_Info_Gprs\r\nActivation\r\n", 0, kModemTimeoutResult},
        {"split, then whole", "Ok_Info_GprsAct*" + message, 0, 1},
        {"a doubled first letter starts it anew", "O" + message, 0, 1},
        {"after unsolicited lines", "\r\n+CGREG: 1\r\n\r\nRING\r\n" + message, 0, 1},
        {"inside an unsolicited line it is none", "\r\n+WIND: " + message, 0, kModemTimeoutResult},
        {"cut before its line end", "Ok_Info_GprsActivation\r", 0, kModemTimeoutResult},
        {"silence", "", 0, kModemTimeoutResult},
    };
    for (const ActivationCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        TearDown();
        SetUp();
        modem->version = "v03";
        // Turns off the fake's own activation reply, so that the bytes of the case are all that
        // arrives.
        modem->staySilentAt("AT#CONNECTIONSTART");
        // Takes the place of the observer from SetUp, which is why the reading of the text at the
        // close is repeated here.
        modem->observer = [&](const std::string& text) {
            if (text == "AT#CONNECTIONSTART\r\n") peer->deliverSpread(c.bytes, nowMs(), c.stepMs);
            if (text == "$VRS-\r\n") textAtClose = controlText(window, kDialogStatusControl);
        };
        StatusDialogRun r = run(openTcpAtHash);
        EXPECT_EQ(r.result, c.result);
        // No later step writes a text on success, so the operator text is still the last one.
        EXPECT_EQ(r.texts.back(), c.result == 1 ? kOperatorText : u"ERROR: Operador saturado");
        Sends s = sent();
        EXPECT_EQ(std::count(s.begin(), s.end(), std::string("AT#CONNECTIONSTART\r\n")), 1)
            << "sent once, never resent";
        // Ending with AT#OTCP=1 shows that the remaining steps ran after the wait; a failed wait
        // goes straight to the close.
        if (c.result == 1)
            EXPECT_EQ(s.back(), "AT#OTCP=1\r\n");
        else
            EXPECT_EQ(s.back(), "$VRS-\r\n");
    }
}

TEST_F(GsmTcp, SilentActivationFailsAfterOneReadTimeOut) {
    modem->version = "v03";
    modem->staySilentAt("AT#CONNECTIONSTART");
    StatusDialogRun r = run(openTcpAtHash);
    EXPECT_EQ(r.result, kModemTimeoutResult);
    // Taken with the opening command included, unlike sent(), so that the indexes agree with those
    // of sendTimes.
    Sends s = peer->sends();
    std::vector<int64_t> times = peer->sendTimes();
    ASSERT_EQ(s.size(), times.size());
    ASSERT_EQ(s[s.size() - 2], "AT#CONNECTIONSTART\r\n");
    ASSERT_EQ(s.back(), "$VRS-\r\n");
    // 300 ms after the send, then five empty tries a second apart.
    EXPECT_EQ(times.back() - times[times.size() - 2], 300 + 5000);
}

// A modem that sends noise without a gap cannot hold the wait: it ends 60 s
// after "AT#CONNECTIONSTART" with the step's own text and result, while an
// announcement that comes within them is taken.
TEST_F(GsmTcp, ActivationWaitEndsAfterSixtySecondsOfNoise) {
    const std::string message = "Ok_Info_GprsActivation\r\n";
    const int64_t noiseStepMs = 100;
    // With a 60 s bound this is 60000 / 100 - 100 = 500 bytes, or 50 s of noise. The 24 bytes of
    // the message then end after about 52.4 s, inside the bound.
    const int64_t inTimeBytes = kGprsActivationWaitMs / noiseStepMs - 100;
    for (bool announced : {false, true}) {
        SCOPED_TRACE(announced ? "announced within the bound" : "noise only");
        TearDown();
        SetUp();
        modem->version = "v03";
        modem->staySilentAt("AT#CONNECTIONSTART");
        int64_t startMs = -1;
        modem->observer = [&](const std::string& text) {
            if (text == "AT#CONNECTIONSTART\r\n") {
                startMs = nowMs();
                // Twice the bound, 1200 bytes over 120 s, so the noise cannot run out first and
                // let the wait end through silence.
                const std::string noise(static_cast<size_t>(2 * kGprsActivationWaitMs / noiseStepMs), 'x');
                peer->deliverSpread(announced ? noise.substr(0, inTimeBytes) + message : noise, nowMs(),
                                    noiseStepMs);
            }
        };
        StatusDialogRun r = run(openTcpAtHash);
        if (announced) {
            EXPECT_EQ(r.result, 1);
            // A successful run sends no "$VRS-", so there is no close whose time could be
            // measured.
            continue;
        }
        EXPECT_EQ(r.result, kModemTimeoutResult);
        EXPECT_EQ(r.texts.back(), u"ERROR: Operador saturado");
        // Fatal, because the time below is that of the last send and means the end of the wait
        // only if that send is the close.
        ASSERT_EQ(sent().back(), "$VRS-\r\n");
        // Counted from the end of the send's pause.
        EXPECT_EQ(peer->sendTimes().back() - startMs, kPauseAfterSendMs + kGprsActivationWaitMs);
    }
}

}  // namespace
