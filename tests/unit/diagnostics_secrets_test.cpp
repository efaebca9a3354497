// SPDX-License-Identifier: BSD-2-Clause
// No secret ever reaches the diagnostics: every level is caught while the
// modem and NTRIP flows run with known user names and passwords (passing,
// failing at each step, with a modem that echoes its commands and a caster
// that quotes the credentials) and while settings files holding them fail
// to load at each of their elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_modem.h"
#include "fakes/log_capture.h"
#include "fakes/ntrip_fixture.h"
#include "fakes/scratch_card.h"
#include "fakes/scratch_key.h"
#include "gsm/connection_params.h"
#include "gsm/modem_connection.h"
#include "ntrip/base64.h"
#include "ntrip/correction_stream.h"
#include "ntrip/source_table.h"
#include "platform/secrets.h"
#include "settings/ntrip_settings.h"

namespace {

constexpr const char* kOperatorUser = "OpUser7731";
constexpr const char* kOperatorPassword = "OpPass4412";
constexpr const char* kNtripUser = "NtripUser5520";
constexpr const char* kNtripPassword = "NtripPass9931";

std::string base64Of(const std::string& text) {
    char* encoded = base64Encode(text.c_str());
    std::string out = encoded ? encoded : "";
    releaseSecret(encoded);
    return out;
}

std::vector<std::string> allSecrets() {
    return {kOperatorUser, kOperatorPassword, kNtripUser, kNtripPassword,
            base64Of(std::string(kNtripUser) + ":" + kNtripPassword)};
}

// The commands that carry a secret, in both command sets.
const std::vector<std::string> kSecretCommands = {
    std::string("AT+WIPBR=2,6,0,\"") + kOperatorUser + "\"\r\n",
    std::string("AT+WIPBR=2,6,1,\"") + kOperatorPassword + "\"\r\n",
    std::string("AT#APNUN=\"") + kOperatorUser + "\"\r\n",
    std::string("AT#APNPW=\"") + kOperatorPassword + "\"\r\n",
};

// Every command either set sends, in order.
const std::vector<std::string> kEveryCommandStart = {
    "$VRS+", "ATE0", "AT+CSQ", "AT+WOPEN=1", "AT+CGDCONT", "AT+CGATT", "AT+WOPEN=2",
    "AT+WIPCFG", "AT+WIPBR=1", "AT+WIPBR=2,6,11", "AT+WIPBR=2,6,0", "AT+WIPBR=2,6,1", "AT+WIPBR=4",
    "at+wipcreate", "AT+WIPDATA", "AT#PPPmode", "AT#GPRSMODE", "AT#APNSERV", "AT#APNUN", "AT#APNPW",
    "AT#CONNECTIONSTOP", "AT#CONNECTIONSTART", "AT#DLEMODE", "AT#TCPSERV", "AT#TCPPORT", "AT#OTCP",
};

class NoSecretInDiagnostics : public NtripFixture {
protected:
    void SetUp() override {
        NtripFixture::SetUp();
        ASSERT_EQ(setOperator("movistar", "movistar.es", kOperatorUser, kOperatorPassword), 1);
        ASSERT_EQ(setNtripCredentials(kNtripUser, kNtripPassword), 1);
    }

    // A box on the base link whose modem (of the version) echoes each
    // command that carries a secret before it answers OK.
    FakeModem& echoingBox(const std::string& version) {
        FakeModem& modem = baseBox();
        modem.version = version;
        for (const std::string& command : kSecretCommands)
            modem.answer(command, echoOf(command) + "\r\nOK\r\n");
        return modem;
    }
    // The command as a modem echoes it: without its line end.
    static std::string echoOf(const std::string& command) { return command.substr(0, command.size() - 2); }
    // The caster quotes the request's credentials back, then refuses.
    static std::string quotingCaster(const std::string& sent) {
        if (sent.starts_with("Authorization:")) return "Echo: " + sent;
        if (sent != "\r\n") return {};
        return "HTTP/1.0 401 Unauthorized " + std::string(kNtripUser) + " " + kNtripPassword + " " +
               base64Of(std::string(kNtripUser) + ":" + kNtripPassword) + "\r\n";
    }

    void downloadAndStream() {
        runInStatusDialog(105, [](HWND dialog) {
            int count = 0;
            downloadSourceTable(baseLink, dialog, count);
            return startCorrectionStream(baseLink, "MADRID", dialog, "RTCMV3");
        });
    }
};

TEST_F(NoSecretInDiagnostics, AtEveryLevelNoUserOrPasswordIsWritten) {
    LogCapture log("debug");
    for (const char* version : {"v04", "v03"}) {
        SCOPED_TRACE(version);
        // Passing, with the caster's source table and stream.
        FakeModem& passing = echoingBox(version);
        passing.caster = [](const std::string& sent) {
            if (sent.starts_with("GET / ")) return std::string("SOURCETABLE 200 OK\r\n\r\nENDSOURCETABLE\r\n");
            return sent == "\r\n" ? std::string("ICY 200 OK\r\n") : std::string();
        };
        downloadAndStream();
        // Refused by a caster that quotes the credentials.
        echoingBox(version).caster = quotingCaster;
        downloadAndStream();
        // Each command that carries a secret answered by its echo alone, so
        // that the echoes are the last reply seen when the step fails; led
        // by 0 to 29 bytes, so that the bytes kept of the reply start at
        // every place of a secret.
        for (const std::string& command : kSecretCommands) {
            for (size_t lead = 0; lead < 30; ++lead) {
                FakeModem& modem = baseBox();
                modem.version = version;
                modem.answer(command, std::string(lead, '.') + echoOf(command));
                downloadAndStream();
            }
        }
        // Each command of both sets left unanswered in turn.
        for (const std::string& start : kEveryCommandStart) {
            FakeModem& modem = echoingBox(version);
            modem.staySilentAt(start);
            downloadAndStream();
        }
    }
    std::string written = log.text();
    EXPECT_NE(written.find("modem step failed"), std::string::npos) << "the failures were written";
    EXPECT_NE(written.find("debug gsm: base modem step done"), std::string::npos) << "and the debug lines";
    EXPECT_NE(written.find("\"****\""), std::string::npos) << "secrets are masked where they stood";
    for (const std::string& secret : allSecrets()) {
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
        // Nor a part of one, where the reply kept was cut.
        EXPECT_EQ(written.find(secret.substr(0, 4)), std::string::npos) << secret;
        EXPECT_EQ(written.find(secret.substr(secret.size() - 4)), std::string::npos) << secret;
    }
}

// A password that holds the user name ("NETOP" and "NETOP123") is masked
// whole: masked as the user name first, its tail would be written.
TEST_F(NoSecretInDiagnostics, APasswordThatHoldsTheUserNameIsMaskedWhole) {
    ASSERT_EQ(setOperator("movistar", "movistar.es", "NETOP", "NETOP123"), 1);
    LogCapture log("debug");
    for (const char* silentAt : {"AT+WIPBR=2,6,1,\"", "AT#APNPW"}) {
        FakeModem& modem = baseBox();
        modem.version = silentAt[2] == '+' ? "v04" : "v03";
        modem.staySilentAt(silentAt);
        downloadAndStream();
    }
    const std::string written = log.text();
    EXPECT_NE(written.find("command \"AT+WIPBR=2,6,1,\"****\"\\r\\n\""), std::string::npos) << written;
    EXPECT_NE(written.find("command \"AT#APNPW=\"****\"\\r\\n\""), std::string::npos) << written;
    EXPECT_EQ(written.find("123\""), std::string::npos) << written;
}

TEST_F(NoSecretInDiagnostics, ASettingsFileThatDoesNotLoadNamesNoValue) {
    ScratchCard card;
    ScratchKeyFile key;
    card.makeFolder("Program Files/VarnelGPS");
    const std::string file = std::string("<config>\r\n<current>\r\n<operator>movistar</operator>\r\n") +
                             "<server>Caster</server>\r\n<auth value=\"yes\">\r\n<user>" + kNtripUser +
                             "</user>\r\n<password>" + kNtripPassword + "</password>\r\n</auth>\r\n</current>\r\n" +
                             "<operators>\r\n<op num=0>\r\n<name>movistar</name>\r\n<server>movistar.es</server>\r\n" +
                             "<user>" + kOperatorUser + "</user>\r\n<password>" + kOperatorPassword +
                             "</password>\r\n</op>\r\n</operators>\r\n</config>\r\n";
    LogCapture log("debug");
    // Cut after every byte, and with every byte of a secret turned into "<".
    for (size_t length = 0; length < file.size(); ++length) {
        card.writeFile("Program Files/VarnelGPS/ntripcfg.txt", file.substr(0, length));
        loadNtripSettings();
    }
    for (const std::string& secret : allSecrets()) {
        size_t at = file.find(secret);
        for (size_t i = 0; at != std::string::npos && i < secret.size(); ++i) {
            std::string damaged = file;
            damaged[at + i] = '<';
            card.writeFile("Program Files/VarnelGPS/ntripcfg.txt", damaged);
            loadNtripSettings();
        }
    }
    std::string written = log.text();
    EXPECT_NE(written.find("does not load"), std::string::npos);
    for (const std::string& secret : allSecrets()) EXPECT_EQ(written.find(secret), std::string::npos) << secret;
    // Parts of a secret are no better: no line holds the first four bytes.
    for (const std::string& secret : allSecrets())
        EXPECT_EQ(written.find(secret.substr(0, 4)), std::string::npos) << secret;
}

}  // namespace
