// SPDX-License-Identifier: BSD-2-Clause
// The box's modem channel and its GSM modem on a fake link, driven as the
// library drives them, with a local TCP server standing in for the caster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <thread>
#include <string>
#include <vector>

#include "box_test_support.h"
#include "fake_link.h"
#include "receiver_commands.h"
#include "rtcm3.h"

namespace {

const std::filesystem::path kRecordings = std::filesystem::path(GNSSLINK_TEST_DATA_DIR) / "rtcm3";

constexpr std::string_view kModemOk = "\r\nOK\r\n";
constexpr std::string_view kModemError = "\r\nERROR\r\n";

// One command as the library sends it and the box's whole answer.
struct Step {
    std::string send;
    std::string answer;
};

struct ModemBox : BoxOnFakeLink {
    explicit ModemBox(BoxOptions o = {}) : BoxOnFakeLink(o), unsolicited(o.urcLines) {}

    // An answer without the unsolicited lines the modem was told to send.
    std::string solicited(std::string text) const {
        for (const std::string& line : unsolicited) {
            const std::string whole = "\r\n" + line + "\r\n";
            for (size_t at; (at = text.find(whole)) != std::string::npos;) text.erase(at, whole.size());
        }
        return text;
    }

    // Sends the text and returns what came back: once answer has come, or
    // after 2 box seconds when no answer is expected.
    std::string exchange(std::string_view text, std::string_view answer) {
        record.sent.clear();
        link->deliver(text);
        if (answer.empty()) {
            runFor(2000);
        } else {
            runUntil([&] { return solicited(record.sent).find(answer) != std::string::npos; });
        }
        return record.sent;
    }

    ::testing::AssertionResult run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            const std::string got = solicited(exchange(step.send, step.answer));
            if (got != step.answer) {
                return ::testing::AssertionFailure()
                       << "after " << ::testing::PrintToString(step.send) << " got "
                       << ::testing::PrintToString(got) << " instead of "
                       << ::testing::PrintToString(step.answer);
            }
        }
        return ::testing::AssertionSuccess();
    }

    std::vector<std::string> unsolicited;
};

std::string upper(std::string_view text) {
    std::string out;
    for (char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

BoxOptions withModem(ModemVersion version) {
    BoxOptions o;
    o.modemVersion = version;
    return o;
}

// The way to GPRS, common to both command sets, up to the version question.
std::vector<Step> bringUp(std::string_view versionAnswer) {
    return {
        {"$VRS+9\r\n", "Device  ON\r\n"},
        {"\x03\r\n", ""},
        {"ATE0\r\n", "ATE0\r\n\r\nOK\r\n"},  // the modem echoes until told not to
        {"AT+CSQ\r\n", "\r\n+CSQ: 18,0\r\n\r\nOK\r\n"},
        {"AT+WOPEN=1\r\n", std::string(kModemOk)},
        {"AT+CGDCONT=1,\"IP\",\"movistar.es\",,0,0\r\n", std::string(kModemOk)},
        {"AT+CGATT=1\r\n", std::string(kModemOk)},
        {"AT+CGATT=1\r\n", std::string(kModemOk)},
        {"AT+WOPEN=2\r\n", std::string(versionAnswer)},
    };
}

std::vector<Step> wipSteps(int port, bool transparent) {
    return {
        {"AT+WIPCFG=1\r\n", std::string(kModemOk)},
        {"AT+WIPBR=1,6\r\n", std::string(kModemOk)},
        {"AT+WIPBR=2,6,11,\"movistar.es\"\r\n", std::string(kModemOk)},
        {"AT+WIPBR=2,6,0,\"MOVISTAR\"\r\n", std::string(kModemOk)},
        {"AT+WIPBR=2,6,1,\"MOVISTAR\"\r\n", std::string(kModemOk)},
        {"AT+WIPBR=4,6,0\r\n", std::string(kModemOk)},
        {"at+wipcreate=2,1,\"127.0.0.1\"," + std::to_string(port) + "\r\n", std::string(kModemOk)},
        {transparent ? "AT+WIPDATA=2,1,2\r\n" : "AT+WIPDATA=2,1,1\r\n", "\r\nCONNECT\r\n"},
    };
}

std::vector<Step> hashSteps(int port, bool transparent) {
    return {
        {"AT#PPPmode=1\r\n", std::string(kModemOk)},
        {"AT#GPRSMODE=1\r\n", std::string(kModemOk)},
        {"AT#APNSERV=\"movistar.es\"\r\n", std::string(kModemOk)},
        {"AT#APNUN=\"MOVISTAR\"\r\n", std::string(kModemOk)},
        {"AT#APNPW=\"MOVISTAR\"\r\n", std::string(kModemOk)},
        {"AT#CONNECTIONSTOP\r\n", std::string(kModemOk)},
        {"AT#CONNECTIONSTART\r\n", "\r\nOK\r\n\r\nOk_Info_GprsActivation\r\n"},
        {transparent ? "AT#DLEMODE=1,0\r\n" : "AT#DLEMODE=1,1\r\n", std::string(kModemOk)},
        {"AT#TCPSERV=1,\"127.0.0.1\"\r\n", std::string(kModemOk)},
        {"AT#TCPPORT=1,\"" + std::to_string(port) + "\"\r\n", std::string(kModemOk)},
        {"AT#OTCP=1\r\n", "\r\nOk_Info_WaitingForData\r\n"},
    };
}

std::string versionAnswer(ModemVersion version) {
    const char* v = version == ModemVersion::V03   ? "v03.21\",\"AT  v03.21 Q2400A"
                    : version == ModemVersion::V04 ? "v04.11\",\"AT  v04.11 Q2687"
                                                   : "v06.02\",\"AT  v06.02 Q2687RD";
    return std::string("\r\n+WOPEN: 2,\"AT  ") + v + "\"\r\n\r\nOK\r\n";
}

// The whole bring-up of a modem of that version, up to data mode.
std::vector<Step> toDataMode(ModemVersion version, int port, bool transparent = true) {
    std::vector<Step> steps = bringUp(versionAnswer(version));
    const auto rest =
        version == ModemVersion::V03 ? hashSteps(port, transparent) : wipSteps(port, transparent);
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// A modem connected to the server, in data mode, and the server's side.
struct Connected {
    explicit Connected(ModemVersion version = ModemVersion::V04, BoxOptions o = {},
                       bool transparent = true)
        : box([&] {
              o.modemVersion = version;
              return o;
          }()) {
        const auto result = box.run(toDataMode(version, server.port(), transparent));
        EXPECT_TRUE(result);
        caster = server.acceptClient();
        EXPECT_GE(caster, 0);
    }
    ~Connected() {
        if (caster >= 0) ::close(caster);
    }
    LocalTcpServer server;
    ModemBox box;
    int caster = -1;
};

TEST(BoxsimModem, ChannelCommandsInBothDialects) {
    const struct {
        StatusForm form;
        const char* on;
        const char* onAnswer;
        const char* offAnswer;
    } cases[] = {
        {StatusForm::Extended, "$VRS+9\r\n", "Device  ON\r\n", "Device  OFF\r\n"},
        {StatusForm::Extended, "$VRS+\r\n", "Device  ON\r\n", "Device  OFF\r\n"},
        {StatusForm::Nine, "$VRS+\r\n", "Wavecom ON\r\n", "Wavecom OFF\r\n"},
        {StatusForm::Nine, "$VRS+9\r\n", "Wavecom ON\r\n", "Wavecom OFF\r\n"},
    };
    for (const auto& c : cases) {
        BoxOptions o;
        o.statusForm = c.form;
        ModemBox t(o);
        EXPECT_EQ(t.exchange(c.on, c.onAnswer), c.onAnswer) << c.on;
        EXPECT_TRUE(t.box->onModemChannel());
        // On the modem a receiver command is an unknown AT command; the
        // modem echoes it (echo is on until ATE0).
        EXPECT_EQ(t.exchange("UNLOGALL COM1\r\n", kModemError),
                  "UNLOGALL COM1\r\n" + std::string(kModemError));
        EXPECT_EQ(t.exchange(c.on, c.onAnswer), c.onAnswer) << "again on the modem";
        EXPECT_EQ(t.exchange("$VRS-\r\n", c.offAnswer), c.offAnswer);
        EXPECT_FALSE(t.box->onModemChannel());
        EXPECT_EQ(t.exchange("UNLOGALL COM1\r\n", kOkReply), kOkReply);
        // The close command on the receiver is answered as well.
        EXPECT_EQ(t.exchange("$VRS-\r\n", c.offAnswer), c.offAnswer);
    }
}

TEST(BoxsimModem, BoxWithoutModemRefusesTheChannel) {
    ModemBox t(withModem(ModemVersion::None));
    for (const char* command : {"$VRS+9\r\n", "$VRS+\r\n", "$VRS-\r\n"}) {
        EXPECT_EQ(t.exchange(command, kInvalidCommandReply), kInvalidCommandReply) << command;
    }
    EXPECT_EQ(t.exchange("UNLOGALL COM1\r\n", kOkReply), kOkReply);
}

TEST(BoxsimModem, StatusLinesAndReceiverLogsStayOffTheModemChannel) {
    ModemBox t;
    t.exchange("LOG GPGGALONG ONTIME 1\r\n", kOkReply);
    t.exchange("$STATUS,ON,1\r\n", kOkReply);
    ASSERT_TRUE(t.run({{"$VRS+9\r\n", "Device  ON\r\n"}, {"ATE0\r\n", "ATE0\r\n\r\nOK\r\n"}}));
    EXPECT_EQ(t.exchange("AT\r\n", ""), kModemOk);  // 2 s: no log, no status line
    t.exchange("$VRS-\r\n", "Device  OFF\r\n");
    EXPECT_NE(t.exchange("", "STATUS,"), "");
}

TEST(BoxsimModem, VersionDecidesTheCommandSet) {
    for (const ModemVersion version : {ModemVersion::V03, ModemVersion::V04, ModemVersion::V06}) {
        ModemBox t(withModem(version));
        ASSERT_TRUE(t.run(bringUp(versionAnswer(version))));
        const bool hash = version == ModemVersion::V03;
        EXPECT_EQ(t.exchange("AT+WIPCFG=1\r\n", hash ? kModemError : kModemOk),
                  hash ? kModemError : kModemOk);
        EXPECT_EQ(t.exchange("AT#PPPmode=1\r\n", hash ? kModemOk : kModemError),
                  hash ? kModemOk : kModemError);
    }
}

TEST(BoxsimModem, SignalQualityIsTheOption) {
    BoxOptions o;
    o.signalQuality = "99,99";
    ModemBox t(o);
    ASSERT_TRUE(t.run({{"$VRS+9\r\n", "Device  ON\r\n"},
                       {"ATE0\r\n", "ATE0\r\n\r\nOK\r\n"},
                       {"AT+CSQ\r\n", "\r\n+CSQ: 99,99\r\n\r\nOK\r\n"}}));
}

TEST(BoxsimModem, EachVersionReachesDataModeAndCarriesBytesBothWays) {
    const struct {
        ModemVersion version;
        bool transparent;
    } cases[] = {{ModemVersion::V03, true},
                 {ModemVersion::V03, false},
                 {ModemVersion::V04, true},
                 {ModemVersion::V06, false}};
    for (const auto& c : cases) {
        LocalTcpServer server;
        ModemBox t(withModem(c.version));
        ASSERT_TRUE(t.run(toDataMode(c.version, server.port(), c.transparent)));
        const int caster = server.acceptClient();
        ASSERT_GE(caster, 0);
        EXPECT_EQ(t.exchange("GET / HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n", ""), "");
        EXPECT_EQ(readUntil(caster, "\r\n\r\n", 2s),
                  "GET / HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n");
        sendText(caster, "SOURCETABLE 200 OK\r\n");
        t.record.sent.clear();
        EXPECT_TRUE(t.runUntil([&] { return t.record.sent == "SOURCETABLE 200 OK\r\n"; }))
            << t.record.sent;
        // The box takes its own command out of the data; the rest goes on.
        EXPECT_EQ(t.exchange("$VRS-\r\n", "Device  OFF\r\n"), "Device  OFF\r\n");
        EXPECT_EQ(readFor(caster, 100ms), "");
        EXPECT_EQ(t.exchange("UNLOGALL COM1\r\n", kOkReply), kOkReply);
        ::close(caster);
    }
}

TEST(BoxsimModem, BytesThatMayBeginABoxCommandGoOnWhenNothingFollows) {
    Connected c;
    EXPECT_EQ(c.box.exchange("$VRS", ""), "");
    EXPECT_EQ(readUntil(c.caster, "$VRS", 2s), "$VRS");
    EXPECT_EQ(c.box.exchange("$VRS-X\r\n$VRS-\r\n", "Device  OFF\r\n"), "Device  OFF\r\n");
    c.box.runFor(kModemForwardIdleMs + 100);
    EXPECT_EQ(readUntil(c.caster, "X\r\n", 2s), "$VRS-X\r\n");
}

// A request sent line by line with pauses reaches the caster in one piece.
TEST(BoxsimModem, DataGoesOutOnceTheLineHasBeenQuiet) {
    Connected c;
    for (const char* line : {"GET / HTTP/1.0\r\n", "User-Agent: NTRIP test\r\n"}) {
        c.box.link->deliver(line);
        c.box.runFor(kModemForwardIdleMs * 0.6);
    }
    EXPECT_EQ(readFor(c.caster, 100ms), "");
    c.box.link->deliver("\r\n");
    c.box.runFor(kModemForwardIdleMs + 100);
    EXPECT_EQ(readUntil(c.caster, "\r\n\r\n", 2s), "GET / HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n");
}

TEST(BoxsimModem, EndOfTextLeavesDataModeAndTheNextBringUpRestartsTheStack) {
    Connected c(ModemVersion::V04, {}, false);
    EXPECT_EQ(c.box.exchange("\x03\r\nAT+CSQ\r\n", "+CSQ: 18,0\r\n\r\nOK\r\n"),
              "\r\nOK\r\n\r\n+CSQ: 18,0\r\n\r\nOK\r\n");
    EXPECT_EQ(readFor(c.caster, 100ms), "");
    // The stack runs already: the library stops and starts it again, and
    // the new socket replaces the old one.
    EXPECT_TRUE(c.box.run({{"AT+WIPCFG=1\r\n", std::string(kModemError)},
                           {"AT+WIPCFG=0\r\n", std::string(kModemOk)},
                           {"AT+WIPCFG=1\r\n", std::string(kModemOk)}}));
    bool closed = false;
    readFor(c.caster, 100ms, &closed);
    EXPECT_TRUE(closed);
    const auto again = wipSteps(c.server.port(), true);
    EXPECT_TRUE(c.box.run(std::vector<Step>(again.begin() + 1, again.end())));
    const int second = c.server.acceptClient();
    ASSERT_GE(second, 0);
    c.box.exchange("GET /MOUNT HTTP/1.0\r\n", "");
    EXPECT_EQ(readUntil(second, "\r\n", 2s), "GET /MOUNT HTTP/1.0\r\n");
    ::close(second);
}

// The escaped modes code ETX and DLE both ways; the transparent ones pass them.
TEST(BoxsimModem, DataModesTreatControlBytesAsTheCommandSetsSay) {
    const struct {
        ModemVersion version;
        bool transparent;
    } cases[] = {{ModemVersion::V04, true},
                 {ModemVersion::V04, false},
                 {ModemVersion::V03, true},
                 {ModemVersion::V03, false}};
    const std::string fromPeer("A\x03" "B\x10" "C", 5);
    const std::string fromLine("x\x10\x03" "y\x10\x10" "z", 7);
    for (const auto& k : cases) {
        const std::string what = std::string(k.version == ModemVersion::V03 ? "AT#" : "AT+WIP") +
                                 (k.transparent ? " transparent" : " escaped");
        Connected c(k.version, {}, k.transparent);
        EXPECT_EQ(c.box.box->modem()->transparent(), k.transparent) << what;
        c.box.record.sent.clear();
        sendText(c.caster, fromPeer);
        const std::string expected =
            k.transparent ? fromPeer : std::string("A\x10\x03" "B\x10\x10" "C", 7);
        EXPECT_TRUE(c.box.runUntil([&] { return c.box.record.sent.size() >= expected.size(); }));
        EXPECT_EQ(c.box.record.sent, expected) << what;

        c.box.link->deliver(fromLine);
        c.box.runFor(kModemForwardIdleMs + 100);
        EXPECT_EQ(readUntil(c.caster, "z", 2s),
                  k.transparent ? fromLine : std::string("x\x03y\x10z", 5))
            << what;

        // A lone ETX: the escaped modes end data mode (the AT# set also ends
        // the connection); the transparent ones send it to the caster.
        c.box.record.sent.clear();
        c.box.link->deliver("\x03\r\n");
        c.box.runFor(kModemForwardIdleMs + 100);
        EXPECT_EQ(c.box.box->modem()->dataMode(), k.transparent) << what;
        bool closed = false;
        const std::string atCaster = readFor(c.caster, 100ms, &closed);
        EXPECT_EQ(atCaster, k.transparent ? "\x03\r\n" : "") << what;
        EXPECT_EQ(closed, !k.transparent && k.version == ModemVersion::V03) << what;
        if (!k.transparent) {
            EXPECT_EQ(c.box.record.sent, kModemOk) << what;
        }
    }
}

// The library's "$+" between pauses of a second is the only way out of the
// transparent mode; the same bytes among data are data.
TEST(BoxsimModem, TransparentModeEndsOnlyByTheGuardedEscape) {
    Connected c;
    const struct {
        const char* what;
        std::vector<std::string> pieces;  // delivered with a pause in between
        double pauseMs;
    } carried[] = {
        {"after other bytes", {"data$+\r\n"}, 0},
        {"without quiet before", {"data", "$+\r\n"}, kModemEscapeGuardMs / 5},
        {"followed at once", {"$+\r\nmore"}, 0},
        {"split and followed", {"$+", "\r\n", "x"}, kModemEscapeGuardMs / 5},
    };
    for (const auto& k : carried) {
        c.box.runFor(kModemEscapeGuardMs + 100);
        std::string all;
        for (const std::string& piece : k.pieces) {
            c.box.link->deliver(piece);
            all += piece;
            c.box.runFor(k.pauseMs);
        }
        c.box.runFor(kModemForwardIdleMs + 100);
        EXPECT_TRUE(c.box.box->modem()->dataMode()) << k.what;
        EXPECT_EQ(readUntil(c.caster, all, 2s), all) << k.what;
    }
    c.box.runFor(kModemEscapeGuardMs + 100);
    c.box.record.sent.clear();
    c.box.link->deliver("$+");
    c.box.runFor(kModemEscapeGuardMs / 5);
    c.box.link->deliver("\r\n");
    EXPECT_TRUE(c.box.box->modem()->dataMode()) << "the quiet line after it decides";
    c.box.runFor(kModemEscapeGuardMs + 100);
    EXPECT_FALSE(c.box.box->modem()->dataMode());
    EXPECT_EQ(c.box.record.sent, kModemOk);
    EXPECT_EQ(c.box.exchange("AT\r\n", kModemOk), kModemOk);
    EXPECT_EQ(readFor(c.caster, 100ms), "");
}

// The fault: the stream stops a while after the hand-over, as a GPRS
// connection that the network drops.
TEST(BoxsimModem, StreamLossFaultDropsTheConnectionAfterTheHandOver) {
    BoxOptions o;
    o.streamLossAfterS = 2;
    Connected c(ModemVersion::V04, o);
    c.box.runFor(3000);
    EXPECT_TRUE(c.box.box->modem()->dataMode()) << "not while the link is on the modem";
    EXPECT_EQ(c.box.exchange("$VRS-\r\n", "Device  OFF\r\n"), "Device  OFF\r\n");
    c.box.runFor(1000);
    EXPECT_TRUE(c.box.box->modem()->tcpOpen());
    EXPECT_TRUE(c.box.runUntil([&] { return !c.box.box->modem()->tcpOpen(); }));
    EXPECT_FALSE(c.box.box->modem()->dataMode());
    bool closed = false;
    readFor(c.caster, 100ms, &closed);
    EXPECT_TRUE(closed);
}

// The network gone for a while: the stream drops, and until the network is
// back the modem reports no signal and every way back to the caster fails.
TEST(BoxsimModem, NetworkLossFailsTheWayBackUntilTheNetworkReturns) {
    for (const ModemVersion version : {ModemVersion::V03, ModemVersion::V04}) {
        BoxOptions o;
        o.streamLossAfterS = 1;
        o.networkLossS = 3;
        Connected c(version, o);
        EXPECT_EQ(c.box.exchange("$VRS-\r\n", "Device  OFF\r\n"), "Device  OFF\r\n");
        EXPECT_TRUE(c.box.runUntil([&] { return !c.box.box->modem()->tcpOpen(); }));
        EXPECT_FALSE(c.box.box->modem()->networkUp());
        // The modem echoes no more since the first bring-up, and its IP stack
        // still runs: the library stops it before starting it again.
        const auto secondBringUp = [&] {
            std::vector<Step> steps = toDataMode(version, c.server.port());
            steps[2].answer = kModemOk;
            for (size_t i = 0; i < steps.size(); ++i) {
                if (steps[i].send != "AT+WIPCFG=1\r\n") continue;
                steps.insert(steps.begin() + static_cast<long>(i),
                             Step{"AT+WIPCFG=0\r\n", std::string(kModemOk)});
                break;
            }
            return steps;
        };
        std::vector<Step> down = secondBringUp();
        for (Step& step : down) {
            if (step.send == "AT+CSQ\r\n") step.answer = "\r\n+CSQ: 99,99\r\n\r\nOK\r\n";
            if (step.send == "AT+CGATT=1\r\n") step.answer = kModemError;
        }
        down.resize(8);  // up to the two attaches, which fail
        EXPECT_TRUE(c.box.run(down)) << static_cast<int>(version);
        EXPECT_TRUE(c.box.runUntil([&] { return c.box.box->modem()->networkUp(); }));
        EXPECT_TRUE(c.box.run(secondBringUp()));
        const int again = c.server.acceptClient();
        EXPECT_GE(again, 0);
        if (again >= 0) ::close(again);
    }
}

TEST(BoxsimModem, CasterClosingEndsDataMode) {
    Connected c;
    ::close(c.caster);
    c.caster = -1;
    c.box.record.sent.clear();
    EXPECT_TRUE(c.box.runUntil([&] { return c.box.record.sent == "\r\nNO CARRIER\r\n"; }))
        << c.box.record.sent;
    EXPECT_EQ(c.box.exchange("AT\r\n", kModemOk), kModemOk);
    EXPECT_EQ(c.box.exchange("AT+WIPDATA=2,1,2\r\n", kModemError), kModemError);
}

TEST(BoxsimModem, FailedConnectAnswersError) {
    int closedPort = 0;
    {
        LocalTcpServer gone;
        closedPort = gone.port();
    }
    for (const ModemVersion version : {ModemVersion::V03, ModemVersion::V04}) {
        ModemBox t(withModem(version));
        auto steps = toDataMode(version, closedPort);
        Step& connect = steps[steps.size() - (version == ModemVersion::V03 ? 1 : 2)];
        connect.answer = kModemError;
        if (version != ModemVersion::V03) steps.back().answer = kModemError;
        EXPECT_TRUE(t.run(steps));
        EXPECT_FALSE(t.box->modem()->dataMode());
    }
}

TEST(BoxsimModem, SilentFromTheGivenCommandOn) {
    const struct {
        ModemVersion version;
        const char* prefix;
    } cases[] = {{ModemVersion::V04, "AT+CSQ"},
                 {ModemVersion::V04, "at+wipcreate"},
                 {ModemVersion::V03, "AT#CONNECTIONSTART"}};
    for (const auto& c : cases) {
        LocalTcpServer server;
        BoxOptions o;
        o.modemVersion = c.version;
        o.modemSilentAt = c.prefix;
        ModemBox t(o);
        auto steps = toDataMode(c.version, server.port());
        size_t silentFrom = 0;
        while (silentFrom < steps.size() &&
               !upper(steps[silentFrom].send).starts_with(upper(c.prefix)))
            ++silentFrom;
        ASSERT_LT(silentFrom, steps.size()) << c.prefix;
        for (size_t i = silentFrom; i < steps.size(); ++i) steps[i].answer.clear();
        EXPECT_TRUE(t.run(steps)) << c.prefix;
        EXPECT_FALSE(t.box->modem()->dataMode());
        // The box itself still answers.
        EXPECT_EQ(t.exchange("$VRS-\r\n", "Device  OFF\r\n"), "Device  OFF\r\n");
    }
}

// The hand-over as the library makes it once the caster has accepted.
const std::vector<std::string> kHandOver = {
    "INTERFACEMODE COM2 RTCMV3 NOVATEL OFF\r\n",
    "LOG COM2 GPGGA ONCE\r\n",
    "LOG GPGGALONG ONTIME 1\r\n",
    "LOG COM2 GPGGA ONTIME 10\r\n",
    "LOG GPGSA ONTIME 1\r\n",
    "LOG GPGST ONTIME 1\r\n",
    "LOG GPGSV ONTIME 1\r\n",
    "$STATUS,ON,10\r\n",
    "RTKSOURCE AUTO ANY\r\n",
    "SAVECONFIG\r\n",
    "LOG REFSTATIONA ONTIME 10\r\n",
    "NMEATALKER AUTO\r\n",
};

std::vector<std::string> ggaFieldsOnLink(ModemBox& t) {
    const std::string out = t.exchange("LOG GPGGALONG ONCE\r\n", "*");
    t.runUntil([&] { return !nmeaLines(t.record.sent, "$GPGGA").empty(); });
    const auto lines = nmeaLines(t.record.sent, "$GPGGA");
    return lines.empty() ? std::vector<std::string>{} : splitFields(lines[0]);
}

TEST(BoxsimModem, CorrectionsOnComTwoGiveAnRtkFixAndGgaReachesTheCaster) {
    const struct {
        const char* file;
        int frames;
    } cases[] = {{"pygpsdata-RTCM3.rtcm3", 11}, {"pygpsdata-NTRIP-USCL00CHL0.rtcm3", 35}};
    // The recording is sent once: the fix must last until the GGA of every
    // ten seconds has gone out, and come at once.
    BoxOptions lasting;
    lasting.rtkFloatAfterS = 30;
    lasting.rtkLostAfterS = 60;
    lasting.rtkFixedAfterS = 0;
    for (const auto& k : cases) {
        Connected c(ModemVersion::V04, lasting);
        EXPECT_EQ(c.box.exchange("$VRS-\r\n", "Device  OFF\r\n"), "Device  OFF\r\n");
        c.box.exchange("$STATUS,OFF\r\n", kOkReply);
        for (const std::string& command : kHandOver) {
            EXPECT_TRUE(c.box.exchange(command, kOkReply).starts_with(kOkReply)) << command;
        }
        // The GGA asked for once goes to the caster, over the modem.
        c.box.runFor(kModemForwardIdleMs + 100);
        const std::string toCaster = readUntil(c.caster, "\r\n", 2s);
        ASSERT_EQ(nmeaLines(toCaster, "$GPGGA").size(), 1u) << toCaster;
        EXPECT_TRUE(nmeaChecksumValid(nmeaLines(toCaster, "$GPGGA")[0]));
        EXPECT_EQ(splitFields(toCaster)[6], "1");  // no corrections yet
        c.box.exchange("UNLOGALL COM1\r\n", kOkReply);

        sendText(c.caster, readFileBytes(kRecordings / k.file));
        EXPECT_TRUE(c.box.runUntil([&] {
            return c.box.box->receiver().correctionFrames() == k.frames;
        })) << k.file
            << ": " << c.box.box->receiver().correctionFrames();
        const auto gga = ggaFieldsOnLink(c.box);
        ASSERT_GE(gga.size(), 15u);
        EXPECT_EQ(gga[6], "4") << k.file;
        EXPECT_FALSE(gga[13].empty());
        EXPECT_LT(std::stod(gga[13]), 60.0);
        // The every-10-seconds GGA reaches the caster with the fix.
        const std::string later = [&] {
            std::string seen;
            c.box.runUntil([&] {
                seen += readFor(c.caster, 1ms);
                return !nmeaLines(seen, "$GPGGA").empty();
            });
            return seen;
        }();
        const auto lines = nmeaLines(later, "$GPGGA");
        ASSERT_FALSE(lines.empty()) << later;
        EXPECT_EQ(splitFields(lines[0])[6], "4");
    }
}

TEST(BoxsimModem, NoFixWithoutValidFramesOrWithoutTheCorrectionMode) {
    const std::string recording = readFileBytes(kRecordings / "pygpsdata-RTCM3.rtcm3");
    // Every frame with a wrong CRC (the recording has NMEA between frames).
    std::string corrupted = recording;
    for (size_t at = 0; at + 6 <= corrupted.size(); ++at) {
        if (static_cast<unsigned char>(corrupted[at]) != 0xD3) continue;
        const size_t length = (static_cast<unsigned char>(corrupted[at + 1]) & 0x03) << 8 |
                              static_cast<unsigned char>(corrupted[at + 2]);
        if (at + length + 6 > corrupted.size()) break;
        const std::string_view frame(corrupted.data() + at, length + 3);
        const uint32_t sent =
            static_cast<uint32_t>(static_cast<unsigned char>(corrupted[at + length + 3])) << 16 |
            static_cast<uint32_t>(static_cast<unsigned char>(corrupted[at + length + 4])) << 8 |
            static_cast<unsigned char>(corrupted[at + length + 5]);
        if (crc24q(frame) != sent) continue;
        corrupted[at + length + 5] = static_cast<char>(corrupted[at + length + 5] ^ 0x01);
        at += length + 5;
    }
    std::string noise;
    for (int i = 0; i < 3000; ++i) noise += static_cast<char>(i % 2 == 0 ? 0xD3 : (i * 37) & 0xFF);
    const struct {
        std::string bytes;
        const char* mode;
        const char* what;
    } cases[] = {
        {noise, "RTCMV3", "noise"},
        {corrupted, "RTCMV3", "damaged frames"},
        {recording, "NOVATEL", "port not in a correction mode"},
    };
    for (const auto& k : cases) {
        Connected c;
        c.box.exchange("$VRS-\r\n", "Device  OFF\r\n");
        c.box.exchange("INTERFACEMODE COM2 " + std::string(k.mode) + " NOVATEL OFF\r\n", kOkReply);
        sendText(c.caster, k.bytes);
        c.box.runFor(3000);
        const auto gga = ggaFieldsOnLink(c.box);
        ASSERT_GE(gga.size(), 15u) << k.what;
        EXPECT_EQ(gga[6], "1") << k.what;
        EXPECT_EQ(gga[13], "") << k.what;
        EXPECT_EQ(c.box.box->receiver().correctionFrames(), 0) << k.what;
    }
}

// A library that stops reading: the modem stops reading from its caster
// (whose sends then wait) and loses nothing; once the link drains, every
// byte comes out in order.
TEST(BoxsimModem, AFullLinkStopsTheModemReadingAndNothingIsLost) {
    Connected c;
    std::string table;
    for (int row = 0; table.size() < 600 * 1024; ++row) {
        table += "STR;MP" + std::to_string(row) + ";Somewhere;RTCM 3.2;1004(1),1006(10);2;GPS;NET;ESP;"
                 "40.42;-3.70;0;0;receiver;none;B;N;2400;\r\n";
    }
    c.box.record.sent.clear();
    c.box.record.pending = 1 << 20;  // the library has stopped reading
    std::thread caster([&] { sendText(c.caster, table); });
    c.box.runFor(500);
    EXPECT_TRUE(c.box.record.sent.empty()) << c.box.record.sent.size() << " bytes read";
    EXPECT_TRUE(c.box.box->modem()->tcpOpen());
    c.box.record.pending = 0;
    c.box.link->drained();
    EXPECT_TRUE(c.box.runUntil([&] { return c.box.record.sent.size() >= table.size(); }))
        << c.box.record.sent.size();
    caster.join();
    EXPECT_TRUE(c.box.record.sent == table) << "bytes lost or changed";
}

// The library leaves the modem in the middle of a table and brings a stream
// up in it: the modem kept the old connection and what came on it (in the
// "AT+WIP" set it is still there for another data mode); the next bring-up
// works as the first and the new connection carries the request.
TEST(BoxsimModem, ANewBringUpWorksWithAConnectionKeptFromATableCutShort) {
    for (const ModemVersion version : {ModemVersion::V04, ModemVersion::V03}) {
        const bool hash = version == ModemVersion::V03;
        ScratchDir dir;
        BoxOptions recorded;
        recorded.com2RecordPath = (dir.path() / "com2").string();
        Connected c(version, recorded, false);
        sendText(c.caster, "SOURCETABLE 200 OK\r\nSTR;A;");
        EXPECT_TRUE(c.box.runUntil([&] { return c.box.record.sent.ends_with("STR;A;"); }));
        c.box.record.pending = 1 << 20;
        sendText(c.caster, "the rest of the table\r\n");
        EXPECT_EQ(c.box.exchange("$VRS-\r\n", "Device  OFF\r\n"), "Device  OFF\r\n");
        c.box.record.pending = 0;
        c.box.link->drained();
        sendText(c.caster, "more after the switch");
        c.box.runFor(200);  // on the receiver the rest goes to COM2
        EXPECT_TRUE(c.box.box->modem()->tcpOpen()) << "the modem keeps its connection";
        EXPECT_EQ(readFileBytes(recorded.com2RecordPath), "the rest of the table\r\nmore after the switch");
        ASSERT_TRUE(c.box.run({{"$VRS+9\r\n", "Device  ON\r\n"}}));
        // The end of text ends the escaped mode; the AT# set ends the
        // connection with it, the AT+WIP set keeps it.
        EXPECT_EQ(c.box.exchange("\x03\r\n", kModemOk), kModemOk);
        EXPECT_EQ(c.box.box->modem()->tcpOpen(), !hash);
        if (!hash) {
            sendText(c.caster, "kept");
            EXPECT_EQ(c.box.exchange("AT+WIPDATA=2,1,1\r\n", "kept"), "\r\nCONNECT\r\nkept");
            EXPECT_EQ(c.box.exchange("\x03\r\n", kModemOk), kModemOk);
        }
        std::vector<Step> again = bringUp(versionAnswer(version));
        again.erase(again.begin(), again.begin() + 2);  // on the modem already
        again[0].answer = kModemOk;                    // echo is off
        const auto rest = hash ? hashSteps(c.server.port(), true) : wipSteps(c.server.port(), true);
        again.insert(again.end(), rest.begin(), rest.end());
        if (!hash) {
            // The stack runs already: the library restarts it.
            again[again.size() - rest.size()].answer = kModemError;
            again.insert(again.end() - static_cast<long>(rest.size()) + 1,
                         {{"AT+WIPCFG=0\r\n", std::string(kModemOk)},
                          {"AT+WIPCFG=1\r\n", std::string(kModemOk)}});
        }
        EXPECT_TRUE(c.box.run(again)) << (hash ? "AT#" : "AT+WIP");
        const int second = c.server.acceptClient();
        ASSERT_GE(second, 0);
        c.box.exchange("GET /MAD0 HTTP/1.0\r\n", "");
        EXPECT_EQ(readUntil(second, "\r\n", 2s), "GET /MAD0 HTTP/1.0\r\n");
        bool closed = false;
        readFor(c.caster, 100ms, &closed);
        EXPECT_TRUE(closed) << "the old connection ends with the new bring-up";
        ::close(second);
    }
}

// Unsolicited result lines on request: before a reply and between the lines
// of a multi-line reply, each a whole line of its own, never in data mode.
TEST(BoxsimModem, UnsolicitedLinesComeBeforeRepliesAndBetweenTheirLines) {
    BoxOptions every;
    every.urcLines = {"+CREG: 1", "RING"};
    every.urcEvery = 1;
    ModemBox t(every);
    t.unsolicited.clear();  // the answers are compared as they come
    ASSERT_TRUE(t.run({{"$VRS+9\r\n", "Device  ON\r\n"},
                       {"ATE0\r\n", "ATE0\r\n\r\n+CREG: 1\r\n\r\nOK\r\n"},
                       {"AT+CSQ\r\n", "\r\nRING\r\n\r\n+CSQ: 18,0\r\n\r\n+CREG: 1\r\n\r\nOK\r\n"}}));
    // Every third chance: the line comes before the third reply line.
    BoxOptions third = every;
    third.urcEvery = 3;
    ModemBox u(third);
    u.unsolicited.clear();
    ASSERT_TRUE(u.run({{"$VRS+9\r\n", "Device  ON\r\n"},
                       {"ATE0\r\n", "ATE0\r\n\r\nOK\r\n"},
                       {"AT+CSQ\r\n", "\r\n+CSQ: 18,0\r\n\r\n+CREG: 1\r\n\r\nOK\r\n"},
                       {"AT\r\n", std::string(kModemOk)}}));
    // In data mode the peer's bytes come as they are.
    for (const ModemVersion version : {ModemVersion::V04, ModemVersion::V03}) {
        Connected c(version, every);
        c.box.record.sent.clear();
        sendText(c.caster, "ICY 200 OK\r\n");
        EXPECT_TRUE(c.box.runUntil([&] { return c.box.record.sent.size() >= 12; }));
        c.box.runFor(200);
        EXPECT_EQ(c.box.record.sent, "ICY 200 OK\r\n");
    }
}

}  // namespace
