// SPDX-License-Identifier: BSD-2-Clause
// The stream request and the receiver's hand-over, on the virtual clock: the
// request's exact bytes with and without credentials, names that are
// refused before anything is sent, the caster's refusal, the hand-over
// commands and their pauses, and the busy flag on every way out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/ntrip_fixture.h"
#include "ntrip/base64.h"
#include "platform/secrets.h"
#include "ntrip/correction_stream.h"
#include "ntrip/ntrip_request.h"

namespace {

// The twelve commands in the order they must go out; only the first depends on the format word.
// Tests use the list for the exact texts and for the timing, and the resend totals rest on its
// length, so a new command changes those as well.
std::vector<std::string> handOver(const std::string& keyword) {
    return {"INTERFACEMODE COM2 " + keyword + " NOVATEL OFF\r\n",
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
            "NMEATALKER AUTO\r\n"};
}

std::string request(const std::string& mount, const std::string& authorization) {
    return "GET /" + mount + " HTTP/1.0\r\n" + kNtripUserAgentLine + authorization +
           "Accept: */* \r\n" + "Connection: close\t\r\n" + "\r\n";
}

std::string base64Of(const std::string& text) {
    // The encoder hands over a buffer that has to be given back through releaseSecret(), so the
    // text is copied first. A null result becomes an empty string and then fails the size check.
    char* encoded = base64Encode(text.c_str());
    std::string out = encoded ? encoded : "";
    releaseSecret(encoded);
    // 49 + 1 + 49 characters are 99 bytes, or 33 groups of three, which encode to 33 * 4 = 132
    // characters without padding.
    EXPECT_EQ(out.size(), 132u);  // only used for the longest credentials
    return out;
}

class CorrectionStream : public NtripFixture {
  protected:
    // The caster accepts the request once its empty line has come.
    void casterAccepts() {
        // Lines before the empty one get an empty string, meaning no reply, so a request that
        // waited for an answer after each line would not pass the timing tests.
        modem->caster = [](const std::string& sent) {
            return sent == "\r\n" ? std::string("ICY 200 OK\r\n") : std::string();
        };
    }

    struct Stream {
        // Neither 0 nor 1, so a call that never ran cannot be taken for a refusal or a success.
        int result = -1;
        StatusDialogRun run;
    };
    // Runs the request inside a status dialog, because startCorrectionStream() reports its
    // progress to a window. The callback stores the result in s, and the run brings back the texts
    // the dialog showed.
    Stream start(ReceiverLink& link, const std::string& mount, const char* keyword = "RTCMV3") {
        Stream s;
        s.run = runInStatusDialog(106, [&](HWND dialog) {
            s.result = startCorrectionStream(link, mount.c_str(), dialog, keyword);
            return s.result;
        });
        return s;
    }
};

TEST_F(CorrectionStream, RequestBytesWithAndWithoutCredentials) {
    struct Case {
        const char* what;
        const char* user;  // nullptr: no credentials stored
        const char* password;
        std::string authorization;
    };
    // With the colon between them these make the 99 bytes that base64Of() expects.
    const std::string longUser(49, 'u'), longPassword(49, 'p');
    const Case cases[] = {
        {"no credentials: no authorization line", nullptr, nullptr, ""},
        {"user and password", "user", "pass", "Authorization: Basic dXNlcjpwYXNz\r\n"},
        {"empty user and password: a lone colon", "", "", "Authorization: Basic Og==\r\n"},
        {"the longest credentials, not cut", longUser.c_str(), longPassword.c_str(),
         "Authorization: Basic " + base64Of(longUser + ":" + longPassword) + "\r\n"},
    };
    // Stored settings outlast a round, so each one starts with a reset; otherwise the credentials
    // of one case could reach the next. The caster and operator have to be set again after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetConnectionParams();
        ASSERT_EQ(setCasterAddress("caster.example", "2101"), 1);
        ASSERT_EQ(setOperator("movistar", "movistar.es", "MOVISTAR", "MOVISTAR"), 1);
        // A null user means that nothing is stored, while an empty one is stored and still
        // produces the line: ":" encodes to "Og==".
        if (c.user) {
            ASSERT_EQ(setNtripCredentials(c.user, c.password), 1);
        }
        baseBox();
        casterAccepts();
        Stream s = start(baseLink, "MADRID");
        EXPECT_EQ(s.result, 1);
        // Compares everything the caster received, so a repeated line or a stray byte fails as
        // well.
        EXPECT_EQ(modem->casterReceived(), request("MADRID", c.authorization));
        ASSERT_FALSE(s.run.texts.empty());
        // Success adds no text of its own: the connecting message is still the last one.
        EXPECT_EQ(s.run.texts.back(), u"Conectando al servidor...");
    }
}

TEST_F(CorrectionStream, RequestLinesGoOutWithTheirPauses) {
    // The round without credentials has to come first, since nothing clears them between the
    // rounds.
    for (bool credentials : {false, true}) {
        SCOPED_TRACE(credentials ? "with credentials" : "without");
        if (credentials) {
            ASSERT_EQ(setNtripCredentials("user", "pass"), 1);
        }
        baseBox();
        casterAccepts();
        ASSERT_EQ(start(baseLink, "MADRID").result, 1);
        const int64_t get = sendTime("GET /MADRID HTTP/1.0\r\n");
        // Later times are measured from this one, so the test stops here if the line was not
        // found.
        ASSERT_GE(get, 0);
        EXPECT_EQ(sendTime(kNtripUserAgentLine, get), get + 600);
        const int64_t accept = sendTime("Accept: */* \r\n", get);
        // The authorization line changes the spacing: without it Accept follows the user agent
        // line by 900 ms (600 to 1500), with it the steps are 600 ms each (600, 1200, 1800). The
        // empty line thus goes out 2700 or 3000 ms after the GET line.
        if (credentials) {
            EXPECT_EQ(sendTime("Authorization: Basic dXNlcjpwYXNz\r\n", get), get + 1200);
            EXPECT_EQ(accept, get + 1800);
        } else {
            EXPECT_EQ(accept, get + 1500);
        }
        EXPECT_EQ(sendTime("Connection: close\t\r\n", get), accept + 600);
        EXPECT_EQ(sendTime("\r\n", accept), accept + 1200);
    }
}

TEST_F(CorrectionStream, NamesAndFormatWordsThatCannotBeSentAreRefusedBeforeAnything) {
    struct Case {
        const char* what;
        std::string mount;
        const char* keyword;
        int result;
    };
    // The name is placed between "GET /" and " HTTP/1.0", so a blank would end the path early and
    // a line break would begin a new header. The format word goes into the INTERFACEMODE command,
    // where a line break would begin a second command. The length limit is inclusive: 50
    // characters pass, 51 do not.
    const Case cases[] = {
        {"a name of 50 characters is requested", std::string(50, 'M'), "RTCMV3", 1},
        {"51 characters", std::string(51, 'M'), "RTCMV3", 0},
        {"a line break that would add a header", "MP\r\nX-Injected: 1", "RTCMV3", 0},
        {"a blank", "MP HTTP/1.1", "RTCMV3", 0},
        {"a question mark", "MP?a=b", "RTCMV3", 0},
        {"a control character", "MP\x1b", "RTCMV3", 0},
        {"an empty name", "", "RTCMV3", 0},
        {"a format word that would add a receiver command", "MP", "RTCM\r\nFRESET", 0},
        {"no format word", "MP", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        baseBox();
        casterAccepts();
        Stream s = start(baseLink, c.mount, c.keyword);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(baseLink.busy.load(), 0);
        if (c.result == 1) {
            // 5 is the length of "GET /" and 11 that of " HTTP/1.0" with its line end, so the name
            // of 50 characters is checked over the first 66 bytes.
            EXPECT_EQ(modem->casterReceived().substr(0, 5 + c.mount.size() + 11),
                      "GET /" + c.mount + " HTTP/1.0\r\n");
        } else {
            // Nothing at all was sent, not even the modem's own commands, and no status text
            // appeared.
            EXPECT_EQ(peer->sendCount(), 0);
            EXPECT_TRUE(s.run.texts.empty());
        }
    }
}

TEST_F(CorrectionStream, ARefusedNameLeavesBusyAsItWas) {
    baseBox();
    // Stands for a link already in use. The refusal must leave the flag alone, because clearing it
    // would free a link that this call never took.
    baseLink.busy = 1;
    EXPECT_EQ(start(baseLink, std::string(51, 'M')).result, 0);
    EXPECT_EQ(baseLink.busy.load(), 1);
    EXPECT_EQ(peer->sendCount(), 0);
}

TEST_F(CorrectionStream, TheReceiverIsHandedOverWithTheFormatWord) {
    for (const char* keyword : {"RTCMV3", "CMR", "RTCM"}) {
        SCOPED_TRACE(keyword);
        baseBox();
        casterAccepts();
        // Overwritten at each receiver command, so it ends with the flag's value at the last one;
        // -1 would mean that no command arrived.
        int busyAtReceiver = -1;
        // Receivers without the automatic talker answer "ERROR", which ends
        // that wait as well as "<OK" would.
        modem->receiver = [&](const std::string& sent) {
            busyAtReceiver = baseLink.busy.load();
            return std::string(sent == "NMEATALKER AUTO\r\n" ? "ERROR\r\n" : "<OK\r\n");
        };
        Stream s = start(baseLink, "MADRID", keyword);
        EXPECT_EQ(s.result, 1);
        // Equal to the list with no repeats: each command is answered at once, so none is sent
        // again.
        EXPECT_EQ(modem->receiverTexts(), handOver(keyword));
        EXPECT_EQ(modem->side(), FakeModem::Side::Receiver);
        EXPECT_EQ(busyAtReceiver, 1);
        EXPECT_EQ(baseLink.busy.load(), 0);
    }
}

TEST_F(CorrectionStream, HandOverPausesAndTheRoverClosesTheChannelAtOnce) {
    struct Case {
        const char* what;
        bool rover;
        int64_t acceptedToClose;  // from the request's empty line to "$VRS-"
    };
    const Case cases[] = {
        {"base: 300 ms more before the channel goes back", false, 600},
        {"rover: the channel goes back at once", true, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rover)
            roverBox();
        else
            baseBox();
        casterAccepts();
        // A reference, because the busy flag checked at the end must be that of the link the
        // stream ran on.
        ReceiverLink& link = c.rover ? roverLink : baseLink;
        ASSERT_EQ(start(link, "MADRID").result, 1);
        // The request's empty line is the only send consisting of a bare line end, and an
        // accepting caster needs it just once.
        const int64_t end = lastSendTime("\r\n");
        const int64_t close = lastSendTime("$VRS-\r\n");
        // The acceptance comes at once; the empty line's send pauses 300 ms.
        EXPECT_EQ(close - end, c.acceptedToClose);
        // Each receiver command follows 300 ms after the reply to the one
        // before (each send pauses 300 ms too).
        int64_t previous = close;
        // Each search starts at the time of the command before, so the chain checks order as well
        // as pauses. With twelve commands at 600 ms each, the last goes out 7200 ms after the
        // channel was closed.
        for (const std::string& command : handOver("RTCMV3")) {
            const int64_t at = sendTime(command, previous);
            EXPECT_EQ(at, previous + 600) << command;
            previous = at;
        }
        EXPECT_EQ(link.busy.load(), 0);
    }
}

// A refusal that retrying cannot mend says so in the status line; any other
// leaves the status line as the request left it.
TEST_F(CorrectionStream, ACasterThatRefusesGivesZeroAndTheStatusLineSaysWhyWhenItKnows) {
    // A caster that replies with its source table instead of a stream does not know the mount
    // point. The 4010 case makes sure that the status is compared as a whole number, not by its
    // first three digits.
    const struct {
        const char* what;
        std::string answer;
        std::u16string status;
    } cases[] = {
        {"a wrong user or password", "HTTP/1.0 401 Unauthorized\r\n",
         u"ERROR: Usuario o contrase\u00f1a no v\u00e1lidos"},
        {"a wrong password, HTTP/1.1", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n",
         u"ERROR: Usuario o contrase\u00f1a no v\u00e1lidos"},
        {"an unknown mount point", "SOURCETABLE 200 OK\r\n\r\nSTR;OTHER;\r\nENDSOURCETABLE\r\n",
         u"ERROR: Punto de montaje desconocido"},
        {"another refusal", "HTTP/1.0 403 Forbidden\r\n", u"Conectando al servidor..."},
        {"a status 4010 is no 401", "HTTP/1.0 4010 Odd\r\n", u"Conectando al servidor..."},
        {"no answer", "", u"Conectando al servidor..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        baseBox();
        // Copied so that the reply function owns its text and does not refer to the loop's case.
        const std::string answer = c.answer;
        modem->caster = [answer](const std::string& sent) {
            return sent == "\r\n" ? answer : std::string();
        };
        Stream s = start(baseLink, "MADRID");
        // A known refusal gives the same 0 as silence, and the same number of sends below:
        // recognising a 401 does not cut the resends short.
        EXPECT_EQ(s.result, 0);
        ASSERT_FALSE(s.run.texts.empty());
        EXPECT_EQ(s.run.texts.back(), c.status);
        // The empty line went out eleven times, then the channel went back
        // and the receiver was left alone.
        const std::string received = modem->casterReceived();
        std::string tail;
        for (int i = 0; i < 11; ++i) tail += "\r\n";
        // request() already ends with one empty line, so two characters are taken off the eleven
        // and ten repeats remain.
        EXPECT_EQ(received, request("MADRID", "") + tail.substr(2));
        EXPECT_EQ(modem->side(), FakeModem::Side::Receiver);
        EXPECT_TRUE(modem->receiverTexts().empty());
        EXPECT_EQ(baseLink.busy.load(), 0);
        // Called by hand to give the next case a fresh fixture. The order keeps the calls paired:
        // the framework's own TearDown() then matches the last SetUp().
        TearDown();
        SetUp();
    }
}

TEST_F(CorrectionStream, AReceiverThatAnswersNothingStillGivesOne) {
    baseBox();
    casterAccepts();
    // The caster still accepts; only the receiver is silent.
    modem->receiverReply = "";
    Stream s = start(baseLink, "MADRID");
    // The result tells whether the caster accepted the stream, not whether the receiver took its
    // commands.
    EXPECT_EQ(s.result, 1);
    const std::vector<std::string> texts = modem->receiverTexts();
    // Every command was tried with its resends: eleven sends each, six for
    // the last one, which waits for either of two replies.
    EXPECT_EQ(texts.size(), 11u * 11u + 6u);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), handOver("RTCMV3").front());
    EXPECT_EQ(texts.back(), "NMEATALKER AUTO\r\n");
    EXPECT_EQ(baseLink.busy.load(), 0);
}

TEST_F(CorrectionStream, AFailedModemConnectionGivesZeroAndFreesTheLink) {
    baseBox();
    casterAccepts();
    // The modem goes quiet at the command that opens the channel, so the attempt fails before a
    // single byte can reach the caster.
    modem->staySilentAt("$VRS+");
    Stream s = start(baseLink, "MADRID");
    EXPECT_EQ(s.result, 0);
    ASSERT_FALSE(s.run.texts.empty());
    EXPECT_EQ(s.run.texts.back(), u"ERROR 1");
    EXPECT_EQ(modem->casterReceived(), "");
    // A failed connection must not start the hand-over: the receiver keeps its settings.
    EXPECT_TRUE(modem->receiverTexts().empty());
    EXPECT_EQ(baseLink.busy.load(), 0);
}

}  // namespace
