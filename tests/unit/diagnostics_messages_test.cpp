// SPDX-License-Identifier: BSD-2-Clause
// What the diagnostics say about each kind of trouble, one case per message:
// the event provoked through the code that meets it, the exact lines
// written (time cut off), on the virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_modem.h"
#include "fakes/log_capture.h"
#include "fakes/ntrip_fixture.h"
#include "fakes/scratch_card.h"
#include "gsm/modem_connection.h"
#include "links/link_table.h"
#include "links/test_support.h"
#include "links/pairing_file.h"
#include "ntrip/correction_stream.h"
#include "ntrip/source_table.h"
#include "platform/bluetooth_backend.h"
#include "platform/clock.h"
#include "platform/rfcomm.h"
#include "platform/serial.h"
#include "platform/test_support.h"
#include "platform/ui/dialogs.h"
#include "settings/ntrip_settings.h"

namespace {

using Events = std::vector<std::string>;

// Relative to the scratch card's root, as makeFolder and writeFile take it. The expected warnings
// show the same folder twice, once with backslashes under \Storage Card and once below {card}.
const std::string kFolder = "Program Files/VarnelGPS";
const std::string kPairingFile = kFolder + "/btaddrs";
const std::string kSettingsFile = kFolder + "/ntripcfg.txt";

// {card} in an expected line stands for the scratch card's folder.
std::string withCard(std::string text, const std::string& card) {
    // The search starts again from the front after each replacement, so it ends because the card's
    // path does not itself hold "{card}". The 6 is the length of that placeholder.
    for (size_t at; (at = text.find("{card}")) != std::string::npos;) text.replace(at, 6, card);
    return text;
}

// A dialog procedure that handles no message. The cases that pass it expect the dialog to be
// closed at once, so its answer does not matter to them.
bool passOver(HWND, DialogMessage, int) { return false; }

// A settings file cut inside an element, and where it stops.
const std::string kCutInPassword =
    "<config>\r\n<current>\r\n<operator>movistar</operator>\r\n<server>Caster</server>\r\n"
    "<auth value=\"yes\">\r\n<user>topo</user>\r\n<password>ab";
// The text "xyz" stands where the parser needs a tag, after an entry has been opened, so the
// expected path must include the entry with its number, <sv num=3>.
const std::string kTextForATag = "<config>\r\n<servers>\r\n<sv num=3>\r\nxyz";
// Just the opening tag is misspelt. The elements around it are well formed, so the reported
// position can come from nowhere else.
const std::string kMisspeltTag = "<config>\r\n<current>\r\n<operatr>movistar</operator>\r\n</current>\r\n</config>\r\n";

// One row of the table below. The said list is compared whole and in order, so a line too many
// fails the case as surely as a missing one, and an empty list demands silence.
struct PlatformCase {
    const char* what;
    std::function<void(const ScratchCard&)> provoke;
    Events said;
};

// The clock, the link table and the NTRIP settings outlive a test, so they are reset on both sides
// of it. The test body also calls SetUp and TearDown itself between its rows.
class PlatformMessages : public ::testing::Test {
protected:
    void SetUp() override {
        useVirtualClock(0);
        resetLinkTable();
        resetNtripSettings();
    }
    void TearDown() override {
        resetLinkTable();
        resetNtripSettings();
        useRealClock();
    }
};

TEST_F(PlatformMessages, EachTroubleIsSaidOnceWithWhereAndWhy) {
    // The rows share one test body and run in this order. Whatever a row changes outside its own
    // scope must be undone by the row or by TearDown and SetUp, or the next row's expected lines
    // may change.
    const PlatformCase cases[] = {
        {"storage card folder missing, on reading",
         [](const ScratchCard&) { readPairingFile(); },
         {"warning files: the storage card folder \\Storage Card\\Program Files\\VarnelGPS does not exist "
          "({card}/Program Files/VarnelGPS, under GNSSLINK_STORAGE_CARD): btaddrs cannot be opened"}},
        {"storage card folder missing, on saving",
         [](const ScratchCard&) { saveNtripSettings(); },
         {"warning files: the storage card folder \\Storage Card\\Program Files\\VarnelGPS does not exist "
          "({card}/Program Files/VarnelGPS, under GNSSLINK_STORAGE_CARD): ntripcfg.txt cannot be created"}},
        {"a missing file in a folder that is there is no trouble",
         [](const ScratchCard& card) {
             // With the folder made and no file in it, both readers meet a missing file and not a
             // missing folder, and that has to stay silent.
             card.makeFolder(kFolder);
             readPairingFile();
             loadNtripSettings();
         },
         {}},
        {"pairing file too short",
         [](const ScratchCard& card) {
             card.makeFolder(kFolder);
             // Bytes of value 1 are used because they change both links: the 20 bytes reach far
             // enough into the record to alter the two states, which gives the two info lines
             // after the warning. Zeros, as in the next rows, would show the warning alone.
             card.writeFile(kPairingFile, std::string(20, '\1'));
             readPairingFile();
         },
         {"warning links: the pairing file \\Storage Card\\Program Files\\VarnelGPS\\btaddrs has 20 bytes, not 72: "
          "its bytes replace the record's from the start, the rest is kept",
          "info links: base link Unassigned -> CableProbe", "info links: rover link Unassigned -> BtConnect"}},
        {"pairing file too long",
         [](const ScratchCard& card) {
             card.makeFolder(kFolder);
             // The first 72 zero bytes fill the record and leave both links Unassigned, so no
             // state line follows. The other 228 bytes are what the warning is about.
             card.writeFile(kPairingFile, std::string(300, '\0'));
             readPairingFile();
         },
         {"warning links: the pairing file \\Storage Card\\Program Files\\VarnelGPS\\btaddrs has 300 bytes, not 72: "
          "the bytes past the record are ignored"}},
        {"pairing file of the right size",
         [](const ScratchCard& card) {
             card.makeFolder(kFolder);
             // Exactly the record's size, the boundary between the two rows above: neither warning
             // may appear.
             card.writeFile(kPairingFile, std::string(72, '\0'));
             readPairingFile();
         },
         {}},
        {"settings file cut inside a value",
         [](const ScratchCard& card) {
             card.makeFolder(kFolder);
             // The text is 128 bytes long, so the expected line says "at its end (byte 128)". The
             // path goes down to <password> but the two characters already read, "ab", are not
             // quoted.
             card.writeFile(kSettingsFile, kCutInPassword);
             loadNtripSettings();
         },
         {"warning settings: the settings file \\Storage Card\\Program Files\\VarnelGPS\\ntripcfg.txt does not load: "
          "at its end (byte " + std::to_string(kCutInPassword.size()) + "), in <config><current><auth><password>, "
          "its value or end tag is cut or wrong; the settings read before it are kept"}},
        {"settings file with a misspelt tag",
         [](const ScratchCard& card) {
             card.makeFolder(kFolder);
             // "<operatr" begins at offset 21, after the 10 bytes of the first line and the 11 of
             // the second. Adding the 10 bytes read gives "at byte 31 of 74".
             card.writeFile(kSettingsFile, kMisspeltTag);
             loadNtripSettings();
         },
         // "<" and "o" read, then the 8 bytes the rest of "<operator>" needs.
         {"warning settings: the settings file \\Storage Card\\Program Files\\VarnelGPS\\ntripcfg.txt does not load: "
          "at byte " + std::to_string(kMisspeltTag.find("<operatr") + 10) + " of " +
          std::to_string(kMisspeltTag.size()) +
          ", in <config><current>, the tag <operator> is cut or misspelt; the settings read before it are kept"}},
        {"settings file with text where a tag must be, inside an entry",
         [](const ScratchCard& card) {
             card.makeFolder(kFolder);
             // "xyz" begins at offset 33 and one byte of it is read before the parser can tell
             // that no tag starts there, so the line says "at byte 34 of 36".
             card.writeFile(kSettingsFile, kTextForATag);
             loadNtripSettings();
         },
         {"warning settings: the settings file \\Storage Card\\Program Files\\VarnelGPS\\ntripcfg.txt does not load: "
          "at byte " + std::to_string(kTextForATag.find("xyz") + 1) + " of " + std::to_string(kTextForATag.size()) +
          ", in <config><servers><sv num=3>, no tag where one must be; the settings read before it are kept"}},
        {"settings file that is no settings file",
         [](const ScratchCard& card) {
             card.makeFolder(kFolder);
             // Nothing matches from the first byte on, so the message has neither a byte position
             // nor an element path, unlike the rows above.
             card.writeFile(kSettingsFile, "hello");
             loadNtripSettings();
         },
         {"warning settings: the settings file \\Storage Card\\Program Files\\VarnelGPS\\ntripcfg.txt does not load: "
          "it does not start with <config>"}},
        {"COM1 device that cannot be opened",
         [](const ScratchCard&) {
             // The directory does not exist, so opening fails with ENOENT, whose system text is
             // the "No such file or directory" in the expected line.
             ScopedSetting device("GNSSLINK_COM1", "/nonexistent/gnsslink-tty");
             EXPECT_EQ(serialOpen("COM1:"), kNoSerial);
         },
         {"warning serial: COM1: the device /nonexistent/gnsslink-tty (GNSSLINK_COM1) cannot be opened: "
          "No such file or directory; receivers on cable stay unreachable"}},
        {"Bluetooth setting that names no backend",
         [](const ScratchCard&) {
             {
                 // The inner block limits the setting's life: it has to be gone before the backend
                 // is chosen again below.
                 ScopedSetting backend("GNSSLINK_BLUETOOTH", "radio");
                 chooseBluetoothBackend();
                 // Both attempts must fail, yet the expected list holds a single warning: trying
                 // again does not repeat it.
                 EXPECT_EQ(socketCreate(), kNoSocket);
                 EXPECT_EQ(socketCreate(), kNoSocket);  // the supervisor's next round
             }
             // Chosen again without the bad setting, so that the rows after this one do not
             // inherit a process with no backend.
             chooseBluetoothBackend();
         },
         {"warning bluetooth: GNSSLINK_BLUETOOTH=radio names no backend (bluez or emulated:DIR): none is used "
          "instead, so Bluetooth links cannot connect and device searches find nothing; the radio is left to BlueZ"}},
        {"dialog closed at once without a front end",
         [](const ScratchCard&) {
             ScopedSetting ui("GNSSLINK_UI", "headless");
             runDialog(105, nullptr, passOver);
         },
         {"error dialogs: no dialog front end (GNSSLINK_UI is headless, or the Qt view could not be loaded): "
          "dialog 105 is closed at once"}},
        {"a front end setting that names none",
         [](const ScratchCard&) {
             // Two lines are expected in this order: the warning about the setting's value, then
             // the same error as in the headless row, because headless is what the value falls
             // back to.
             ScopedSetting ui("GNSSLINK_UI", "web");
             runDialog(102, nullptr, passOver);
         },
         {"warning dialogs: GNSSLINK_UI=web is none of qt, headless, script:PATH, script:PATH|qt, "
          "script:PATH|headless; headless is used",
          "error dialogs: no dialog front end (GNSSLINK_UI is headless, or the Qt view could not be loaded): "
          "dialog 102 is closed at once"}},
        {"message box without a front end",
         [](const ScratchCard&) {
             ScopedSetting ui("GNSSLINK_UI", "headless");
             // The text is passed before the caption, but the line shows the caption first:
             // "ERROR: No se pudo guardar". With nobody to ask, a yes/no box must answer no.
             EXPECT_EQ(showMessageBox(nullptr, u"No se pudo guardar", u"ERROR", MessageBoxYesNo), IDNO);
         },
         {"error dialogs: message box without a front end: ERROR: No se pudo guardar"}},
    };
    for (const PlatformCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new card and a new capture for each row: files of an earlier row are out of reach, and
        // a new capture also forgets which lines were written, so the once-a-minute rule cannot
        // swallow a line that two rows share.
        ScratchCard card;
        LogCapture log;
        c.provoke(card);
        Events expected;
        for (const std::string& line : c.said) expected.push_back(withCard(line, card.root()));
        // Compared before the reset below, so that lines the reset itself might cause are not
        // counted against the row.
        EXPECT_EQ(log.events(), expected);
        // GoogleTest runs these two once per test, not per row, so the loop calls them by hand.
        // Ending on SetUp leaves the state that the framework's own TearDown expects after the
        // last row.
        TearDown();
        SetUp();
    }
}

// ---- the links, the modem and the caster ----

constexpr const char* kCaster = "caster.example:2101";
// The row carries its own CR LF because the caster sends it as is. The last case below cuts these
// two bytes off to get the line as the message quotes it.
const std::string kMadridRow =
    "STR;MADRID;Madrid;RTCM 3.2;1004(1),1005(10);2;GPS;NET;ESP;40.42;-3.70;1;0;sNTRIP;none;N;N;9600;misc\r\n";

// The helpers are public because the table's functions call them through an ExchangeMessages
// reference. The test body belongs to a class derived from this one, and C++ does not let it reach
// protected members through a reference to the base.
class ExchangeMessages : public NtripFixture {
public:
    // The modem bring-up inside dialog 105, as "Conectar" runs it.
    void connectModem() {
        runInStatusDialog(105, [](HWND dialog) { return openModemConnection(baseLink, dialog); });
    }
    void requestStream() {
        runInStatusDialog(106, [](HWND dialog) { return startCorrectionStream(baseLink, "MADRID", dialog, "RTCMV3"); });
    }
    void downloadTable() {
        runInStatusDialog(105, [](HWND dialog) {
            // The download demands a place for its row count. It is left unread here, since the
            // expected error line states the number of rows itself.
            int count = 0;
            return downloadSourceTable(baseLink, dialog, count) ? 1 : 0;
        });
    }
};

// The level is part of the row because it decides what the capture lets through: the same failure
// would bring more lines at debug than at warning.
struct ExchangeCase {
    const char* what;
    const char* level;  // of the capture
    std::function<void(ExchangeMessages&, FakeModem&)> provoke;
    Events said;
};

TEST_F(ExchangeMessages, EachStepThatFailsIsSaidWithItsCommandAndReply) {
    const ExchangeCase cases[] = {
        {"link state changes", "info",
         [](ExchangeMessages&, FakeModem&) {
             setLinkState(roverLink, BtConnect);
             setLinkState(roverLink, BtConnect);                     // no change, no line
             // The second argument is the state the link must be in for the change to happen. The
             // rover is in BtConnect and not BtLost, so the call returns false; the next one names
             // the right state and succeeds.
             EXPECT_FALSE(transitionLinkState(roverLink, BtLost, BtConnect));  // no change either
             EXPECT_TRUE(transitionLinkState(roverLink, BtConnect, BtOnline));
             // The base link starts from BtOnline, the state in which baseBox left it, and not
             // from Unassigned like the rover.
             setLinkState(baseLink, CableProbe);
         },
         {"info links: rover link Unassigned -> BtConnect", "info links: rover link BtConnect -> BtOnline",
          "info links: base link BtOnline -> CableProbe"}},
        {"link state changes are info lines only", "warning",
         [](ExchangeMessages&, FakeModem&) { setLinkState(baseLink, BtLost); },
         {}},
        {"a table step with a secret, answered ERROR", "warning",
         [](ExchangeMessages& t, FakeModem& modem) {
             // The key is just the start of the command, so it matches whatever password follows.
             // The expected line has "****" in the password's place and keeps the rest of the
             // command.
             modem.answer("AT+WIPBR=2,6,1,", "\r\nERROR\r\n");
             t.connectModem();
         },
         {"error gsm: base modem step failed with \"ERROR 12\": command "
          "\"AT+WIPBR=2,6,1,\"****\"\\r\\n\", last reply seen \"ERROR\""}},
        {"the channel that does not open", "warning",
         [](ExchangeMessages& t, FakeModem& modem) {
             // This is the first command of the bring-up, so no earlier reply exists and the line
             // must end with "last reply seen nothing".
             modem.staySilentAt("$VRS+");
             t.connectModem();
         },
         {"error gsm: base modem step failed with \"ERROR 1\": command \"$VRS+\\r\\n\", last reply seen nothing"}},
        {"a step that times out, with what the modem said last", "warning",
         [](ExchangeMessages& t, FakeModem& modem) {
             // Version v03 makes the bring-up use the AT# commands. The reply below is neither
             // success nor refusal, so the step waits until its time runs out and the line adds
             // "(time-out)".
             modem.version = "v03";
             modem.answer("AT#CONNECTIONSTART", "\r\nOk_Info_Waiting\r\n");
             t.connectModem();
         },
         {"error gsm: base modem step failed with \"ERROR: Operador saturado\" (time-out): command "
          "\"AT#CONNECTIONSTART\\r\\n\", last reply seen \"Ok_Info_Waiting\""}},
        {"the signal quality line that stops", "warning",
         [](ExchangeMessages& t, FakeModem& modem) {
             // The reply has no line end, so the step keeps waiting for the rest of it. The part
             // that did arrive must still be reported as the last reply seen.
             modem.answer("AT+CSQ", "\r\n+CSQ: 2");
             t.connectModem();
         },
         {"error gsm: base modem step failed with \"ERROR 3\" (time-out): command \"AT+CSQ\\r\\n\", "
          "last reply seen \"+CSQ: 2\""}},
        {"each step passed, at debug", "debug",
         [](ExchangeMessages& t, FakeModem& modem) {
             // Refusing this command ends the bring-up early, which keeps the expected list short:
             // two steps done, then the failure.
             modem.answer("AT+CGATT=1", "\r\nERROR\r\n");
             t.connectModem();
         },
         {"debug gsm: base modem step done: command \"AT+WOPEN=1\\r\\n\"",
          "debug gsm: base modem step done: command \"AT+CGDCONT=1,\"IP\",\"movistar\",,0,0\\r\\n\"",
          "error gsm: base modem step failed with \"ERROR 7\": command \"AT+CGATT=1\\r\\n\", last reply seen \"ERROR\""}},
        {"the caster refuses the stream", "warning",
         [](ExchangeMessages& t, FakeModem& modem) {
             // The request reaches the caster line by line, and the empty line ends it. Answering
             // there, and with nothing to the lines before, puts the reply after the complete
             // request.
             modem.caster = [](const std::string& sent) {
                 return sent == "\r\n" ? std::string("HTTP/1.0 401 Unauthorized\r\n") : std::string();
             };
             t.requestStream();
         },
         {std::string("error ntrip: the caster ") + kCaster +
          " refused mount point \"MADRID\" for the base: \"HTTP/1.0 401 Unauthorized\" (shown: ERROR: "
          "Usuario o contrase\u00f1a no v\u00e1lidos)"}},
        {"the caster answers the stream request with its source table", "warning",
         [](ExchangeMessages& t, FakeModem& modem) {
             // An NTRIP caster answers a request for an unknown mount point with its source table.
             // The first line of the reply decides the message and is the one part of it that is
             // quoted.
             modem.caster = [](const std::string& sent) {
                 return sent == "\r\n" ? std::string("SOURCETABLE 200 OK\r\nServer: x\r\n\r\nSTR;OTHER;\r\nENDSOURCETABLE\r\n")
                                       : std::string();
             };
             t.requestStream();
         },
         {std::string("error ntrip: the caster ") + kCaster +
          " refused mount point \"MADRID\" for the base: \"SOURCETABLE 200 OK\" (shown: ERROR: Punto de "
          "montaje desconocido)"}},
        {"a stream set up, at info", "info",
         [](ExchangeMessages& t, FakeModem& modem) {
             modem.caster = [](const std::string& sent) {
                 return sent == "\r\n" ? std::string("ICY 200 OK\r\n") : std::string();
             };
             t.requestStream();
         },
         {std::string("info ntrip: correction stream set up for the base: caster ") + kCaster +
          ", mount point \"MADRID\""}},
        {"the caster does not answer", "warning",
         [](ExchangeMessages& t, FakeModem&) { t.requestStream(); },
         {std::string("error ntrip: the caster ") + kCaster +
          " did not answer the request for mount point \"MADRID\" for the base"}},
        {"a source table that stops", "warning",
         [](ExchangeMessages& t, FakeModem& modem) {
             // The table starts and delivers one row, then the caster goes quiet without the end
             // mark. The message must count that row, in the singular, and quote it as the last
             // line seen.
             modem.caster = [](const std::string& sent) {
                 return sent == "\r\n" ? std::string("SOURCETABLE 200 OK\r\n\r\n") + kMadridRow : std::string();
             };
             t.downloadTable();
         },
         {std::string("error ntrip: the base's source-table download from ") + kCaster +
          " stopped after 1 row without \"ENDSOURCETABLE\": five reads timed out; last line seen \"" +
          kMadridRow.substr(0, kMadridRow.size() - 2) + "\""}},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The box is set up before the capture starts, so the state changes that bring the base
        // link online do not show up in the rows that listen at info.
        FakeModem& modem = baseBox();
        LogCapture log(c.level);
        c.provoke(*this, modem);
        EXPECT_EQ(log.events(), c.said);
        // As in the platform test, the fixture is renewed by hand for each row. The modem
        // reference belongs to the old round and is fetched again at the top of the loop.
        TearDown();
        SetUp();
    }
}

}  // namespace
