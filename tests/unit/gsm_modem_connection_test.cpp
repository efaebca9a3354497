// SPDX-License-Identifier: BSD-2-Clause
// Modem bring-up against the scripted box: the bytes sent, the status texts,
// the signal pictures, the command set chosen by the modem's version, and
// every failure with its text and result.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_modem.h"
#include "fakes/modem_sends.h"
#include "fakes/link_fixture.h"
#include "gsm/connection_params.h"
#include "gsm/modem_channel.h"
#include "gsm/modem_connection.h"
#include "links/test_support.h"
#include "links/link_io.h"
#include "platform/ui/headless_driver.h"

namespace {

using Texts = std::vector<std::u16string>;

// Eleven commands go out before the TCP part, and a test appends kWip or kAtHash for the rest. The
// positions matter: BringUpFailure::step indexes this list, the extended box test replaces entry
// 0, and the pause test reads the send times of entries 2 to 5. AT+CGATT=1 stands here twice
// because it is two separate steps, 8 and 9.
const Sends kBringUp = {
    "$VRS+\r\n",      "\x03\r\n",
    "ATE0\r\n",       "$+\r\n",
    "\r\n",           "AT+CSQ\r\n",
    "AT+WOPEN=1\r\n", "AT+CGDCONT=1,\"IP\",\"movistar\",,0,0\r\n",
    "AT+CGATT=1\r\n", "AT+CGATT=1\r\n",
    "AT+WOPEN=2\r\n",
};

// The left list is taken by value, so appending to it leaves the shared constants as they are.
Sends operator+(Sends a, const Sends& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fixture for whole bring-ups through openModemConnection. Operator and caster are both set
// beforehand, so a test that wants one of them missing has to reset the parameters itself.
class GsmBringUp : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // The parameters outlive a single test, so they are cleared before the two groups are
        // filled in. A fatal failure in SetUp makes gtest skip the test body.
        resetConnectionParams();
        ASSERT_EQ(setOperator("movistar", "movistar.es", "MOVISTAR", "secreto"), 1);
        ASSERT_EQ(setCasterAddress("caster.example.org", "2101"), 1);
    }
    void TearDown() override {
        detachHeadlessDriver();
        resetConnectionParams();
        LinkFixture::TearDown();
    }
    // Runs the bring-up inside a status dialog and hands back its result together with the texts
    // and pictures that were shown. Dialog 105 has the signal picture, 106 does not.
    StatusDialogRun bringUp(int dialog = 105) {
        return runInStatusDialog(dialog, [this](HWND dialogWindow) {
            // Stored before the bring-up starts, because the observer set by watchClose reads the
            // status text through this handle while openModemConnection is still running.
            window = dialogWindow;
            return openModemConnection(baseLink, dialogWindow);
        });
    }
    // Notes the status text at the moment the channel is closed.
    void watchClose(FakeModem& modem) {
        // The observer sees the command as it is sent, so the text it reads is the one on display
        // at that moment. A later change of the status text does not reach textAtClose.
        modem.observer = [this](const std::string& text) {
            if (text == "$VRS-\r\n") textAtClose = controlText(window, kDialogStatusControl);
        };
    }

    HWND window = nullptr;
    // Keeps its value until the next "$VRS-" under watchClose, also from one case of a loop to the
    // next.
    std::u16string textAtClose;
};

// The version is left at the fake's default, which has to lead to the kWip set.
TEST_F(GsmBringUp, V04ModemIsDrivenWithTheWipCommandsIntoDataMode) {
    auto peer = connectBase();
    FakeModem modem(peer);
    StatusDialogRun run = bringUp();
    EXPECT_EQ(run.result, 1);
    // The whole list is compared, so a resend, an extra command or a changed order fails here as
    // much as a wrong byte.
    EXPECT_EQ(peer->sends(), (Sends{kBringUp} + kWip));
    EXPECT_EQ(run.texts, (Texts{u"Conectando con el GPS...", u"Configurando GSM...",
                                u"Estableciendo conexión con el operador..."}));
    // 1033 is the picture for signal values 16 to 23, so the fake's default signal line has to lie
    // in that range.
    EXPECT_EQ(run.shownBitmaps, std::vector<int>{1033});
    EXPECT_EQ(modem.side(), FakeModem::Side::ModemData) << "the caller closes the channel";
}

TEST_F(GsmBringUp, V03ModemIsDrivenWithTheHashCommands) {
    auto peer = connectBase();
    FakeModem modem(peer);
    modem.version = "v03";
    StatusDialogRun run = bringUp();
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(peer->sends(), (Sends{kBringUp} + kAtHash));
    EXPECT_EQ(modem.side(), FakeModem::Side::ModemData);
}

}  // namespace

namespace {

// The fake box as the NTRIP steps use it: after the bring-up the caster
// answers through the link, and after the channel is closed the receiver.
TEST_F(GsmBringUp, CasterAnswersInDataModeAndTheReceiverAfterTheChannelCloses) {
    // Both transports run through the same steps in one test, so the end of the loop body has to
    // put links and serial port back for the next round.
    for (bool cable : {false, true}) {
        SCOPED_TRACE(cable ? "cable" : "bluetooth");
        auto peer = cable ? cableBase() : connectBase();
        FakeModem modem(peer);
        // Replies to the exact request and to nothing else, so a request that arrives changed
        // leaves sendAndWait without its answer.
        modem.caster = [](const std::string& sent) {
            return sent == "GET / HTTP/1.0\r\n" ? std::string("SOURCETABLE 200 OK\r\n")
                                                : std::string();
        };
        ASSERT_EQ(bringUp().result, 1);
        EXPECT_EQ(sendAndWait(baseLink, "GET / HTTP/1.0\r\n", "SOURCETABLE 200 OK\r\n"), 1);
        // Equality shows that none of the bring-up commands leaked into the data stream to the
        // caster.
        EXPECT_EQ(modem.casterReceived(), "GET / HTTP/1.0\r\n");
        // From here the same link reaches the receiver again. "FIX NONE" must therefore turn up in
        // receiverTexts, and the stored caster host and port must still be readable after the
        // close.
        closeModemChannel(baseLink);
        EXPECT_EQ(modem.side(), FakeModem::Side::Receiver);
        EXPECT_EQ(sendAndWait(baseLink, "FIX NONE\r\n", "<OK"), 1);
        EXPECT_EQ(modem.receiverTexts(), Sends{"FIX NONE\r\n"});
        EXPECT_EQ(modem.casterHost(), "caster.example.org");
        EXPECT_EQ(modem.casterPort(), "2101");
        resetLinkTable();
        // The port is opened anew and its timeouts are set again on the new device, so that the
        // cable round does not depend on what the round before left behind.
        serialPort = serial.open();
        serial.device->setTimeouts({0, 0, 500, 0, 0});
    }
}

}  // namespace

namespace {

// Takes the commands before index count, without the one at count: firstOf(kBringUp, 5) ends with
// the bare "\r\n" and leaves out AT+CSQ. count must not exceed the size of the list.
Sends firstOf(const Sends& all, size_t count) {
    return Sends(all.begin(), all.begin() + count);
}
// Appends text the given number of times to a copy. Calls are nested to build an expected list:
// the commands that worked, then the failing one with its resends, then one "$VRS-".
Sends repeated(Sends a, int times, const std::string& text) {
    a.insert(a.end(), times, text);
    return a;
}

// One way for the bring-up to fail, with everything that can be observed afterwards. The fault is
// applied to a newly made modem before the bring-up starts.
struct BringUpFailure {
    const char* what;
    std::function<void(FakeModem&)> fault;
    size_t step;  // index in kBringUp of the command that fails
    int sends;    // how often it goes out
    // The last text of the run. It differs from textAtClose where the error is shown after the
    // channel has been closed, as in the first two cases.
    const char16_t* text;
    int result;
    const char16_t* textAtClose;  // the text shown while the channel closes
};

// gtest finds this through the argument's type and uses it in the SCOPED_TRACE below; otherwise
// the trace would show the raw bytes of the struct.
void PrintTo(const BringUpFailure& c, std::ostream* os) {
    *os << c.what;
}

TEST_F(GsmBringUp, EveryFailureShowsItsTextClosesTheChannelAndReturnsItsResult) {
    // A step without its reply goes out 11 times, the first try and ten resends. The signal line
    // cases differ: there the reply has begun to arrive, so AT+CSQ goes out once and the missing
    // rest ends in kModemTimeoutResult instead of 0. "no signal reply" thus expects 5 + 11 + 1 =
    // 17 sends, "signal line cut short" 5 + 1 + 1 = 7.
    const BringUpFailure cases[] = {
        {"box does not switch", [](FakeModem& m) { m.staySilentAt("$VRS+"); }, 0, 11, u"ERROR 1", 0,
         u"Conectando con el GPS..."},
        {"no signal reply", [](FakeModem& m) { m.staySilentAt("AT+CSQ"); }, 5, 11, u"ERROR 2", 0,
         u"Configurando GSM..."},
        {"signal line cut short", [](FakeModem& m) { m.answer("AT+CSQ", "\r\n+CSQ: 23"); }, 5, 1,
         u"ERROR 3", kModemTimeoutResult, u"ERROR 3"},
        {"signal line without its comma",
         [](FakeModem& m) { m.answer("AT+CSQ", "\r\n+CSQ: 23\r\n"); }, 5, 1, u"ERROR 3",
         kModemTimeoutResult, u"ERROR 3"},
        {"long signal value without a comma: read on to the comma",
         [](FakeModem& m) {
             // Neither the line end nor the "OK" after the sixty digits ends the search for the
             // comma, so this reply fails like a line that stops early.
             m.answer("AT+CSQ", "\r\n+CSQ: " + std::string(60, '1') + "\r\n\r\nOK\r\n");
         },
         5, 1, u"ERROR 3", kModemTimeoutResult, u"ERROR 3"},
        {"WOPEN=1 not acknowledged", [](FakeModem& m) { m.staySilentAt("AT+WOPEN=1"); }, 6, 11,
         u"ERROR 5", 0, u"ERROR 5"},
        {"PDP context not acknowledged",
         [](FakeModem& m) { m.answer("AT+CGDCONT", "\r\nERROR\r\n"); }, 7, 11, u"ERROR 6", 0,
         u"ERROR 6"},
        {"first attach not acknowledged", [](FakeModem& m) { m.staySilentAt("AT+CGATT"); }, 8, 11,
         u"ERROR 7", 0, u"ERROR 7"},
        {"second attach not acknowledged",
         [](FakeModem& m) {
             // Both attach steps send the same bytes, so the count of one is what tells them
             // apart: the first AT+CGATT gets its OK and the later ones meet silence. The expected
             // list then holds 12 of them, one from step 8 and eleven from step 9.
             m.answer("AT+CGATT", "\r\nOK\r\n", 1);
             m.staySilentAt("AT+CGATT");
         },
         9, 11, u"ERROR 7", 0, u"ERROR 7"},
        {"unknown version", [](FakeModem& m) { m.version = "v05"; }, 10, 11, u"ERROR 5b", 0,
         u"ERROR 5b"},
        {"version with one blank",
         [](FakeModem& m) { m.answer("AT+WOPEN=2", "\r\n+WOPEN: 2,\"AT v04\"\r\n"); }, 10, 11,
         u"ERROR 5b", 0, u"ERROR 5b"},
    };
    for (const BringUpFailure& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        auto peer = connectBase();
        FakeModem modem(peer);
        // The observer has to be in place before bringUp, since the close happens inside that
        // call.
        watchClose(modem);
        c.fault(modem);
        StatusDialogRun run = bringUp();
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(peer->sends(),
                  repeated(repeated(firstOf(kBringUp, c.step), c.sends, kBringUp[c.step]), 1,
                           "$VRS-\r\n"));
        // Fatal, because back() on an empty list is undefined.
        ASSERT_FALSE(run.texts.empty());
        EXPECT_EQ(run.texts.back(), c.text);
        // The member is not cleared between cases. That "$VRS-" went out in this run, and so
        // renewed it, follows from the comparison of the sends above.
        EXPECT_EQ(textAtClose, c.textAtClose);
        EXPECT_EQ(modem.side(), FakeModem::Side::Receiver);
        // Drops the link of this case, so that connectBase starts the next one from a clean table.
        resetLinkTable();
    }
}

TEST_F(GsmBringUp, NothingIsSentWithoutOperatorOrCaster) {
    for (int missing : {0, 1}) {
        SCOPED_TRACE(missing == 0 ? "no operator" : "no caster");
        // Removes both groups that SetUp filled in; the branches below put back just the one that
        // is not under test.
        resetConnectionParams();
        if (missing == 0)
            ASSERT_EQ(setCasterAddress("caster.example.org", "2101"), 1);
        else
            ASSERT_EQ(setOperator("movistar", "movistar.es", "MOVISTAR", "secreto"), 1);
        // A refused value leaves its group unset.
        EXPECT_EQ(setOperator("bad\r\nname", "s", "u", "p"), 0);
        auto peer = connectBase();
        FakeModem modem(peer);
        StatusDialogRun run = bringUp();
        EXPECT_EQ(run.result, 0);
        // Not even "$VRS+" may go out, so the parameters have to be checked before the link is
        // touched. The result 0 alone would not show this, as a failed step returns 0 too.
        EXPECT_EQ(peer->sendCount(), 0);
        EXPECT_TRUE(run.texts.empty());
        resetLinkTable();
    }
}

struct SignalCase {
    std::string line;  // after "\r\n+CSQ: "
    // A list, because a line may also lead to no picture at all.
    std::vector<int> shown;
};

// Printing the string through gtest escapes its control and non-ASCII bytes, which keeps the trace
// on one readable line.
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.line);
}

TEST_F(GsmBringUp, SignalQualityPictures) {
    // The values stand at the edges of the ranges: 0 to 7 give 1031, 8 to 15 give 1032, 16 to 23
    // give 1033, 24 to 31 give 1034, and 99 has 1030 to itself. With 49 zeros before "99" the kept
    // part reads as 0, hence 1031 and not 1030. The literal "\xB2" is split from "3" because a hex
    // escape would otherwise take the 3 as a further digit.
    const SignalCase cases[] = {
        {"99,99\r\n", {1030}},
        {"0,0\r\n", {1031}},
        {"7,0\r\n", {1031}},
        {"8,0\r\n", {1032}},
        {"15,99\r\n", {1032}},
        {"16,3\r\n", {1033}},
        {"23,7\r\n", {1033}},
        {"24,0\r\n", {1034}},
        {"31,99\r\n", {1034}},
        {"9,1,5\r\n", {1032}},  // a second comma shows the same again
        {"\n23,0\r\n", {}},     // a line that starts with LF shows nothing
        {"x,0\r\n", {1031}},    // no digits read as 0
        {"\xB2" "3,0\r\n", {1031}},  // a 2 with the top bit set is no digit
        // Beyond 49 characters the value is dropped, up to the comma.
        {std::string(49, '0') + "99,0\r\n", {1031}},
        {std::string(300, '9') + ",0\r\n", {1034}},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        auto peer = connectBase();
        FakeModem modem(peer);
        modem.csqLine = c.line;
        StatusDialogRun run = bringUp();
        // The signal value decides the picture and nothing more: 99, or a line that shows nothing,
        // still lets the bring-up succeed.
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.shownBitmaps, c.shown);
        EXPECT_EQ(peer->sends(), (Sends{kBringUp} + kWip)) << "goes on with AT+WOPEN=1";
        resetLinkTable();
    }
}

TEST_F(GsmBringUp, MountPointDialogWithoutPicturesWorksAlike) {
    auto peer = connectBase();
    FakeModem modem(peer);
    // The modem sends the same default signal line that shows 1033 in dialog 105, so the empty
    // list below comes from the dialog alone.
    StatusDialogRun run = bringUp(106);
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.shownBitmaps.empty());
    EXPECT_EQ(run.texts.back(), u"Estableciendo conexión con el operador...");
}

// The choice goes by known versions and not by a threshold: v04 and v06 both take kWip, while v05
// between them is refused with "ERROR 5b" in the failure test.
TEST_F(GsmBringUp, VersionsChooseTheCommandSet) {
    struct Case {
        const char* version;
        Sends tail;
    };
    for (const Case& c : {Case{"v03", kAtHash}, Case{"v04", kWip}, Case{"v06", kWip}}) {
        SCOPED_TRACE(c.version);
        auto peer = connectBase();
        FakeModem modem(peer);
        modem.version = c.version;
        EXPECT_EQ(bringUp().result, 1);
        EXPECT_EQ(peer->sends(), (Sends{kBringUp} + c.tail));
        resetLinkTable();
    }
}

TEST_F(GsmBringUp, ExtendedBoxOpensWithItsOwnCommand) {
    auto peer = connectBase();
    FakeModem modem(peer);
    // The fake and the link each carry this setting, and both have to be set for the opening
    // command and the box to agree.
    modem.extendedBox = true;
    baseLink.extendedBox = 1;
    EXPECT_EQ(bringUp().result, 1);
    Sends expected = Sends{kBringUp} + kWip;
    // Just the opening command differs; the other entries must stay the same as for the plain box.
    expected[0] = "$VRS+9\r\n";
    EXPECT_EQ(peer->sends(), expected);
}

TEST_F(GsmBringUp, PausesBetweenTheConfigurationTexts) {
    auto peer = connectBase();
    FakeModem modem(peer);
    ASSERT_EQ(bringUp().result, 1);
    // Times run parallel to the sends, so t[2] belongs to ATE0, t[3] to "$+", t[4] to the bare
    // "\r\n" and t[5] to AT+CSQ.
    std::vector<int64_t> t = peer->sendTimes();
    // ATE0 answered at once: 300 ms after it, then 1000 ms before each text.
    EXPECT_EQ(t[3] - t[2], 300 + 1000);
    EXPECT_EQ(t[4] - t[3], 300 + 1000);
    // No text pause lies between these two, so the 300 ms after the send are all that remains.
    EXPECT_EQ(t[5] - t[4], 300);
}

TEST_F(GsmBringUp, ASecondConnectionEndsDataModeAndRestartsTheRunningStack) {
    auto peer = connectBase();
    FakeModem modem(peer);
    ASSERT_EQ(bringUp().result, 1);
    closeModemChannel(baseLink);
    // Counted after the close, so the "$VRS-" of the first connection stays out of the second
    // list.
    size_t before = peer->sends().size();
    EXPECT_EQ(bringUp().result, 1);
    Sends all = peer->sends();
    Sends second(all.begin() + static_cast<long>(before), all.end());
    // The stack still runs from the first connection. The first AT+WIPCFG=1 therefore leads to
    // AT+WIPCFG=0, and the AT+WIPCFG=1 that starts kWip brings it up again.
    Sends expected = Sends{kBringUp} + Sends{"AT+WIPCFG=1\r\n", "AT+WIPCFG=0\r\n"} + kWip;
    EXPECT_EQ(second, expected);
    EXPECT_EQ(modem.connections(), 2);
}

}  // namespace

namespace {

// Unsolicited result lines before every reply of every step and between the
// lines of the multi-line ones ("+CSQ:", "+WOPEN:", "OK" then
// "Ok_Info_WaitingForData"), and before the activation message: each step
// still sees its reply at the first try, and the signal line still reads.
struct UnsolicitedCase {
    // Becomes the suffix of the test name, so it has to be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    const char* version;
    const char* lines;
};

void PrintTo(const UnsolicitedCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds GetParam to the existing fixture, which is already a gtest Test and so
// cannot also take TestWithParam as a base.
class UnsolicitedLinesAroundReplies : public GsmBringUp,
                                      public ::testing::WithParamInterface<UnsolicitedCase> {};

TEST_P(UnsolicitedLinesAroundReplies, LeaveEveryStepAsItWas) {
    auto peer = connectBase();
    FakeModem modem(peer);
    modem.version = GetParam().version;
    // Stays set for both connections, so the restart of the stack is also tried with these lines
    // in between.
    modem.unsolicited = GetParam().lines;
    StatusDialogRun run = bringUp();
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(peer->sends(), (Sends{kBringUp} + (modem.version == "v03" ? kAtHash : kWip)))
        << "no step needed a resend";
    EXPECT_EQ(run.shownBitmaps, std::vector<int>{1033});
    EXPECT_EQ(modem.side(), FakeModem::Side::ModemData);

    // A second connection: data mode ended, and on the AT+WIP set the stack
    // found running is restarted.
    closeModemChannel(baseLink);
    const size_t before = peer->sends().size();
    EXPECT_EQ(bringUp().result, 1);
    const Sends all = peer->sends();
    // The AT# set has no stack restart, so on v03 the second connection sends exactly what the
    // first one did.
    const Sends restart = modem.version == "v03" ? Sends{} : Sends{"AT+WIPCFG=1\r\n", "AT+WIPCFG=0\r\n"};
    EXPECT_EQ(Sends(all.begin() + static_cast<long>(before), all.end()),
              Sends{kBringUp} + restart + (modem.version == "v03" ? kAtHash : kWip));
    EXPECT_EQ(modem.connections(), 2);
}

// The spread covers both command sets and lines with one, two or no "+" results, among them
// "+WIPDATA:", which resembles the modem's own data command.
INSTANTIATE_TEST_SUITE_P(
    Modems, UnsolicitedLinesAroundReplies,
    ::testing::Values(UnsolicitedCase{"RegistrationOnV03", "v03", "\r\n+CREG: 1\r\n"},
                      UnsolicitedCase{"GprsRegistrationOnV04", "v04", "\r\n+CGREG: 1,\"00C3\",\"0F21\"\r\n"},
                      UnsolicitedCase{"EpsRegistrationOnV06", "v06", "\r\n+CEREG: 5\r\n"},
                      UnsolicitedCase{"IndicationsOnV03", "v03", "\r\n+WIND: 4\r\n\r\n+WIND: 7\r\n"},
                      UnsolicitedCase{"IndicationOnV04", "v04", "\r\n+WIND: 4\r\n"},
                      UnsolicitedCase{"SocketLineOnV04", "v04", "\r\n+WIPDATA: 1,12\r\n"},
                      UnsolicitedCase{"RingOnV03", "v03", "\r\nRING\r\n"},
                      UnsolicitedCase{"RingOnV06", "v06", "\r\nRING\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
