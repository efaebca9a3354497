// SPDX-License-Identifier: BSD-2-Clause
// The main NTRIP dialog (105, configureNtrip) and the mount-point selection
// (106), driven headless on the virtual clock with fake receivers and a
// scratch storage card: the two looks of dialog 105, what "Conectar" hands
// the builders and which link it uses, the ways out, the mount-point details
// and format words, and the supervisor ending every open NTRIP dialog when
// the NTRIP receiver's link is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_modem.h"
#include "fakes/link_fixture.h"
#include "fakes/log_capture.h"
#include "fakes/scratch_card.h"
#include "fakes/scratch_key.h"
#include "gsm/connection_params.h"
#include "links/supervisor.h"
#include "platform/credentials.h"
#include "ntrip/source_table.h"
#include "platform/test_support.h"
#include "platform/ui/headless_driver.h"
#include "settings/ntrip_dialogs.h"
#include "settings/ntrip_settings.h"

namespace {

// The path is relative to the scratch card. The fixture makes the folder in SetUp, so a test can
// write the file at once or leave it out.
const std::string kSettingsFile = "Program Files/VarnelGPS/ntripcfg.txt";

// The defaults select server 1 and operator 0. The numbers differ on purpose of the checks: a
// default file must show "Caster España" with "Movi", and code that mixed up the two tables would
// show "Uno" with "Voda".
struct FileOptions {
    bool current = true;
    std::string currentServer = "1";
    std::string currentOperator = "0";
    std::string auth = "no";
    std::string user = "jose";
    std::string password = "s3creto";
};

// A settings file as the library writes it, with plain passwords (which it
// reads as they are).
std::string settingsFile(const FileOptions& o) {
    // Other tests cut and replace exact fragments of this text, such as "<port>2101<" and
    // "<server>apn.movi.es<", and one compares the whole file byte for byte. A change of tags,
    // values or line ends here has to be carried over to them.
    std::string f = "<config>\r\n";
    if (o.current) {
        f += "<current>\r\n<operator>" + o.currentOperator + "</operator>\r\n<server>" +
             o.currentServer + "</server>\r\n<auth value=\"" + o.auth + "\">\r\n<user>" + o.user +
             "</user>\r\n<password>" + o.password + "</password>\r\n</auth>\r\n</current>\r\n";
    }
    // The server name holds the single byte 0xF1, which the dialog has to show as ñ. The literal
    // is split after it because the following "a" is a hexadecimal digit and would otherwise
    // become part of the escape.
    f += "<operators>\r\n"
         "<op num=0>\r\n<name>Movi</name>\r\n<server>apn.movi.es</server>\r\n<user>mu</user>\r\n"
         "<password>mp</password>\r\n</op>\r\n"
         "<op num=1>\r\n<name>Voda</name>\r\n<server>apn.voda.es</server>\r\n<user>vu</user>\r\n"
         "<password>vp</password>\r\n</op>\r\n"
         "</operators>\r\n<servers>\r\n"
         "<sv num=0>\r\n<name>Uno</name>\r\n<ip>10.0.0.1</ip>\r\n<port>2101</port>\r\n</sv>\r\n"
         "<sv num=1>\r\n<name>Caster Espa\xF1"
         "a</name>\r\n<ip>caster.example.es</ip>\r\n<port>2102</port>\r\n</sv>\r\n"
         "</servers>\r\n</config>\r\n";
    return f;
}

// A row of the source table, each text in an allocation of the table's size.
void putRow(int row, const char* mountPoint, const char* identifier, const char* format,
            const char* solution, const char* authentication) {
    // A column's buffer is allocated zeroed on first use and used again afterwards. At most
    // kMountPointFieldBytes - 1 bytes are copied, so the last byte stays zero, and strncpy pads a
    // shorter text with zeros, which leaves nothing of an older one.
    auto put = [row](char** column, const char* text) {
        if (!column[row]) column[row] = static_cast<char*>(std::calloc(kMountPointFieldBytes, 1));
        std::strncpy(column[row], text, kMountPointFieldBytes - 1);
    };
    put(mountPointTable.mountPoint, mountPoint);
    put(mountPointTable.identifier, identifier);
    put(mountPointTable.format, format);
    put(mountPointTable.solution, solution);
    put(mountPointTable.authentication, authentication);
}

// Searches the record of control changes rather than the controls as they are now, so a text that
// was shown briefly and then replaced is found too. The needle is widened byte by byte and must
// therefore be plain ASCII.
bool anyTextContains(const std::string& needle) {
    std::u16string wide(needle.begin(), needle.end());
    for (const ControlChange& c : controlChanges())
        if (c.text.find(wide) != std::u16string::npos) return true;
    return false;
}

// Settings, connection parameters and the mount-point table are globals that outlive a test. They
// are reset before and after each test, so no test depends on the one that ran before it.
class NtripDialog : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        resetNtripSettings();
        resetConnectionParams();
        releaseMountPointTable();
        mountPointCount = 0;
        card.makeFolder("Program Files/VarnelGPS");
    }
    void TearDown() override {
        // The driver is a member of the fixture and its handlers may refer to a test's locals, so
        // it is detached before the rest is taken down.
        detachHeadlessDriver();
        releaseMountPointTable();
        mountPointCount = 0;
        resetConnectionParams();
        resetNtripSettings();
        LinkFixture::TearDown();
    }

    void writeSettings(const FileOptions& o) { card.writeFile(kSettingsFile, settingsFile(o)); }

    // Runs one whole session: main plays the user inside dialog 105, and the call returns when
    // configureNtrip does. Handlers for nested dialogs and message boxes have to be put into
    // driver before this call. Since main runs inside the call, it can capture the test's locals
    // by reference.
    int configure(int receiver, std::function<void(HWND)> main) {
        driver.onDialog[105] = std::move(main);
        attachHeadlessDriver(driver);
        return configureNtrip(nullptr, receiver);
    }

    ScratchCard card;
    ScratchKeyFile key;
    HeadlessDriver driver;
};

// ---- dialog 105 ----

TEST_F(NtripDialog, WithoutASettingsFileTheLinesSayNoneAndConectarIsDisabled) {
    // Dialog 107 is accepted without choosing anything. Without a file there is no server or
    // operator to choose, so accepting leaves dialog 105 as it was.
    driver.onDialog[107] = [](HWND d) { clickControl(d, kSettingsAcceptButton); };
    int result = configure(0, [](HWND d) {
        EXPECT_EQ(dialogShellFlags(d), kNtripShellFlags);
        EXPECT_EQ(ntripDialogWindows[MainNtripDialog].load(), d);
        EXPECT_EQ(ntripDialogOpen.load(), 1);
        EXPECT_EQ(ntripSettings.settingsLoaded, 0);
        EXPECT_EQ(controlText(d, kServerLine), u"Servidor: <none>");
        EXPECT_EQ(controlText(d, kAuthLine), u"Autorización: <none>");
        EXPECT_EQ(controlText(d, kOperatorLine), u"Operador: <none>");
        EXPECT_FALSE(isControlEnabled(d, kConnectButton));
        // clickControl returns false for a disabled control, which is why other tests wrap their
        // clicks in EXPECT_TRUE: that also proves the button was enabled.
        EXPECT_FALSE(clickControl(d, kConnectButton));
        for (int bitmap = kFirstSignalBitmap; bitmap <= kLastSignalBitmap; ++bitmap)
            EXPECT_FALSE(isControlShown(d, bitmap)) << bitmap;
        // The settings dialog cannot make a current selection: the look stays.
        EXPECT_TRUE(clickControl(d, kConfigureButton));
        EXPECT_EQ(controlText(d, kServerLine), u"Servidor: <none>");
        EXPECT_FALSE(isControlEnabled(d, kConnectButton));
        closeWindow(d);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ntripDialogOpen.load(), 0);
    EXPECT_EQ(ntripDialogWindows[MainNtripDialog].load(), nullptr);
    // Dialog 107 opens from inside the handler of 105, so the record lists the outer dialog first.
    EXPECT_EQ(openedDialogs(), (std::vector<int>{105, 107}));
    EXPECT_FALSE(anyTextContains("Cerrando NTRIP")) << "closing the window shows no text";
}

struct LinesCase {
    const char* what;
    FileOptions file;
    std::u16string server;
    std::u16string auth;
    std::u16string op;
};

class SelectionLines : public NtripDialog, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(SelectionLines, ShowTheCurrentSelectionButNeverThePassword) {
    const LinesCase& c = GetParam();
    writeSettings(c.file);
    configure(1, [&](HWND d) {
        EXPECT_EQ(controlText(d, kServerLine), c.server);
        EXPECT_EQ(controlText(d, kAuthLine), c.auth);
        EXPECT_EQ(controlText(d, kOperatorLine), c.op);
        // This holds for the row with numbers outside the tables as well: a loaded file enables
        // the button even if its numbers name no server or operator.
        EXPECT_TRUE(isControlEnabled(d, kConnectButton));
        closeWindow(d);
    });
    // The check comes after the session, so it covers each text recorded while the dialog was
    // open, including the line with the user's name.
    EXPECT_FALSE(anyTextContains(c.file.password));
}

// Only the auth value changes. User and password stay in the file with "no" too, and the Conectar
// tests rely on this when they expect the credentials to be stored in both cases.
FileOptions withAuth(const char* auth) {
    FileOptions o;
    o.auth = auth;
    return o;
}
// The server comes first here, although the file lists the operator first. withNumbers("0", "1")
// therefore means "Uno" with "Voda"; swapped arguments would give "Caster España" with "Movi".
FileOptions withNumbers(const char* server, const char* op) {
    FileOptions o;
    o.currentServer = server;
    o.currentOperator = op;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    NtripDialog, SelectionLines,
    ::testing::Values(LinesCase{"AuthNo", withAuth("no"), u"Servidor: Caster España",
                                u"Autorización: no", u"Operador: Movi"},
                      LinesCase{"AuthYesShowsTheUser", withAuth("yes"), u"Servidor: Caster España",
                                u"Autorización: yes (jose)", u"Operador: Movi"},
                      LinesCase{"SlotsOfTheTable", withNumbers("0", "1"), u"Servidor: Uno",
                                u"Autorización: no", u"Operador: Voda"},
                      // Numbers that name no slot (the settings dialog stores "-1" when
                      // nothing was selected) select nothing.
                      LinesCase{"NumbersOutsideTheTables", withNumbers("-1", "12"), u"Servidor: ",
                                u"Autorización: no", u"Operador: "}),
    [](const auto& info) { return std::string(info.param.what); });

// An allocation that fails in the middle of a download does not reach the
// host: configureNtrip returns -1, and the link, the NTRIP marks and the next
// session are as if the dialog had closed.
TEST_F(NtripDialog, AnInternalFailureDuringADownloadReturnsMinusOneAndLeavesNothingSet) {
    writeSettings(FileOptions{});
    connectBase();
    int result = configure(0, [](HWND d) {
        // The countdown is armed inside the handler, so the calls that open the dialog do not use
        // it up. The value 5 depends on how many platform calls the download makes before and
        // after busy is set; if that sequence changes, the number has to be chosen again.
        failPlatformCallAfter(5);  // inside the download, while busy is set
        clickControl(d, kConnectButton);
        ADD_FAILURE() << "the failure ends the dialog's procedure";
    });
    // Put back to 0 before the second session below, which has to open without a failure.
    failPlatformCallAfter(0);
    // Three results are told apart: -1 for an internal failure, 0 for a dialog closed without a
    // stream and 1 for a stream that was set up.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(baseLink.busy.load(), 0);
    EXPECT_EQ(ntripDialogOpen.load(), 0);
    for (auto& window : ntripDialogWindows) EXPECT_EQ(window.load(), nullptr);
    EXPECT_EQ(configure(0, [](HWND d) { closeWindow(d); }), 0) << "a new session opens";
}

TEST_F(NtripDialog, TheSettingsDialogChangesTheLinesAndEnablesConectar) {
    FileOptions o;
    writeSettings(o);
    driver.onDialog[107] = [](HWND d) {
        EXPECT_EQ(controlText(d, kNtripPasswordField), u"s3creto");
        typeText(d, kNtripUserField, u"ana");
        // The file says auth "no", so the box starts unchecked and a single click turns it to
        // "yes". With a file that says "yes" the same click would switch it off.
        clickControl(d, kAuthCheckBox);
        selectItem(d, kOperatorCombo, 1);
        clickControl(d, kSettingsAcceptButton);
    };
    configure(0, [](HWND d) {
        EXPECT_TRUE(clickControl(d, kConfigureButton));
        // The window slot of dialog 107 is already empty when the click returns, because the
        // nested dialog runs to its end inside that click.
        EXPECT_EQ(ntripDialogWindows[NtripSettingsDialog].load(), nullptr);
        EXPECT_EQ(controlText(d, kAuthLine), u"Autorización: yes (ana)");
        EXPECT_EQ(controlText(d, kOperatorLine), u"Operador: Voda");
        EXPECT_TRUE(isControlEnabled(d, kConnectButton));
        closeWindow(d);
    });
    // The lines of dialog 105 could come from memory alone, so the file is read as well to show
    // that accepting also saved the change.
    EXPECT_NE(card.readFile(kSettingsFile).find("<user>ana</user>"), std::string::npos);
}

TEST_F(NtripDialog, ASecondCallWhileTheDialogIsOpenReturnsZeroAndChangesNothing) {
    // The mark is planted twice. The first 1 must be cleared by the opening; the second, set while
    // the dialog is open, must survive the nested call, which shows that this call returns before
    // it clears anything.
    connectionParams.rtcm3Stream = 1;
    int result = configure(0, [](HWND d) {
        EXPECT_EQ(connectionParams.rtcm3Stream, 0) << "cleared by every opening";
        connectionParams.rtcm3Stream = 1;
        // The nested call asks for receiver 1 while the open dialog works for receiver 0. If it
        // stored its argument before checking for an open dialog, the running session would change
        // to the other link.
        EXPECT_EQ(configureNtrip(nullptr, 1), 0);
        EXPECT_EQ(ntripReceiver.load(), 0);
        EXPECT_EQ(ntripDialogOpen.load(), 1);
        EXPECT_EQ(connectionParams.rtcm3Stream, 1) << "the second call touches nothing";
        EXPECT_TRUE(dialogOpen(d));
        closeWindow(d);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(openedDialogs(), std::vector<int>{105});
    // Once the dialog has ended, a new call opens it again.
    result = configure(1, [](HWND d) {
        EXPECT_EQ(ntripReceiver.load(), 1);
        EXPECT_EQ(&ntripLink(), &roverLink);
        EXPECT_EQ(connectionParams.rtcm3Stream, 0);
        closeWindow(d);
    });
    EXPECT_EQ(result, 0);
}

TEST_F(NtripDialog, CancelarShowsCerrandoNtripBeforeTheDialogCloses) {
    writeSettings({});
    // Way 0 presses the dialog's own button and way 1 sends the cancel command; both have to show
    // the text and end with 0.
    for (int way = 0; way < 2; ++way) {
        HWND main = nullptr;
        int result = configure(0, [&](HWND d) {
            main = d;
            bool pressed = way == 0 ? clickControl(d, kCloseNtripButton) : pressCancel(d);
            EXPECT_TRUE(pressed);
            EXPECT_FALSE(dialogOpen(d));
        });
        EXPECT_EQ(result, 0) << way;
        bool shown = false;
        // The dialog has ended by now, so its text is looked up in the record of changes. Window,
        // control and text are compared together, so the same words in another control would not
        // count.
        for (const ControlChange& c : controlChanges())
            if (c.dialog == main && c.control == kDialogStatusLine && c.text == u"Cerrando NTRIP")
                shown = true;
        EXPECT_TRUE(shown) << way;
        auto ended = endedDialogs();
        // One entry in each pass: the record starts afresh with each session and does not add up
        // over the loop.
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].result, 0);
    }
}

// ---- what "Conectar" does before the modem is reached ----

struct ConnectCase {
    const char* what;
    int receiver;
    FileOptions file;
    const char* casterHost;
    const char* casterPort;
    const char* operatorName;
};

class Conectar : public NtripDialog, public ::testing::WithParamInterface<ConnectCase> {};

// The selection goes to the builders, credentials whatever auth says, and
// the download runs on the NTRIP receiver's link only. The boxes here never
// answer, so the download fails and the dialog stays open.
TEST_P(Conectar, HandsTheSelectionToTheBuildersAndUsesTheReceiversLink) {
    const ConnectCase& c = GetParam();
    writeSettings(c.file);
    auto base = connectBase();
    auto rover = radio.addDevice(kRoverAddress);
    roverLink.btAddress = kRoverAddress;
    roverLink.socket = radio.connectedSocket(kRoverAddress);
    setLinkState(roverLink, BtOnline);
    // Both boxes are connected and online, so the code could reach either one. That makes the
    // empty record of the unused box at the end a real result and not the effect of a missing
    // connection.
    base->silent = true;
    rover->silent = true;
    int result = configure(c.receiver, [](HWND d) {
        EXPECT_TRUE(clickControl(d, kConnectButton));
        EXPECT_TRUE(dialogOpen(d));
        EXPECT_EQ(openedDialogs(), std::vector<int>{105}) << "no mount points, no dialog 106";
        pressCancel(d);
    });
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(connectionParams.casterHost, c.casterHost);
    EXPECT_STREQ(connectionParams.casterPort, c.casterPort);
    EXPECT_EQ(connectionParams.credentialsSet, 1);
    // User and password are joined with a colon. The row with auth "no" expects the same text, so
    // auth changes the line on the dialog but not what is stored here.
    EXPECT_STREQ(connectionParams.credentials, "jose:s3creto");
    EXPECT_STREQ(connectionParams.operatorName, c.operatorName);
    EXPECT_EQ(mountPointCount, 0);
    // The two references choose the link under test and the one that has to stay quiet, so the
    // same checks serve base and rover.
    auto& used = c.receiver == 0 ? base : rover;
    auto& other = c.receiver == 0 ? rover : base;
    EXPECT_NE(used->sent().find("$STATUS,OFF\r\n"), std::string::npos);
    EXPECT_EQ(other->sent(), "");
    // busy must be back at 0 although the download failed; a mark left behind would keep the link
    // reserved after the dialog is gone.
    EXPECT_EQ(baseLink.busy.load(), 0);
    EXPECT_EQ(roverLink.busy.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(NtripDialog, Conectar,
                         ::testing::Values(ConnectCase{"BaseWithAuthNo", 0, withAuth("no"),
                                                       "caster.example.es", "2102", "Movi"},
                                           ConnectCase{"RoverWithAuthYes", 1, withAuth("yes"),
                                                       "caster.example.es", "2102", "Movi"},
                                           ConnectCase{"RoverOtherSlots", 1, withNumbers("0", "1"),
                                                       "10.0.0.1", "2101", "Voda"}),
                         [](const auto& info) { return std::string(info.param.what); });

// A selection whose caster address is refused is refused whole: nothing of it
// is stored, so the earlier caster never receives this selection's
// credentials, and nothing is downloaded.
TEST_F(NtripDialog, ARefusedCasterAddressRefusesTheWholeSelection) {
    auto base = connectBase();
    base->silent = true;
    writeSettings({});
    // This first session stores a valid selection. It is the state that each refused selection
    // below has to leave untouched.
    configure(0, [](HWND d) {
        EXPECT_TRUE(clickControl(d, kConnectButton));
        pressCancel(d);
    });
    // These are ASSERT checks because the loop compares with the same values: without a stored
    // selection its results would mean nothing.
    ASSERT_STREQ(connectionParams.casterHost, "caster.example.es");
    ASSERT_STREQ(connectionParams.credentials, "jose:s3creto");
    const size_t sentBefore = base->sent().size();

    // Eleven digits, a number above the highest TCP port 65535, zero, a space between digits and
    // an empty text.
    const char* refusedPorts[] = {"12345678901", "99999", "0", "21 01", ""};
    for (const char* port : refusedPorts) {
        SCOPED_TRACE(port);
        // Server, operator, user and password all differ from the stored selection, so a refusal
        // that still stored one part would show in one of the comparisons below.
        FileOptions other;
        other.currentServer = "0";
        other.currentOperator = "1";
        other.user = "otro";
        other.password = "de-otro";
        std::string file = settingsFile(other);
        // 11 is the length of "<port>2101<": six characters for the tag, four digits and the
        // bracket. Port 2101 belongs to server 0, which is the server selected here.
        file.replace(file.find("<port>2101<"), 11, std::string("<port>") + port + "<");
        card.writeFile(kSettingsFile, file);
        configure(0, [](HWND d) {
            EXPECT_TRUE(clickControl(d, kConnectButton));
            EXPECT_EQ(controlText(d, kDialogStatusLine), u"ERROR: Dirección o puerto del servidor no válidos");
            EXPECT_TRUE(dialogOpen(d));
            pressCancel(d);
        });
        EXPECT_STREQ(connectionParams.casterHost, "caster.example.es");
        EXPECT_STREQ(connectionParams.casterPort, "2102");
        EXPECT_STREQ(connectionParams.credentials, "jose:s3creto");
        EXPECT_STREQ(connectionParams.operatorName, "Movi");
        EXPECT_EQ(base->sent().size(), sentBefore) << "nothing downloaded";
    }
}

TEST_F(NtripDialog, ARefusedOperatorRefusesTheWholeSelection) {
    auto base = connectBase();
    base->silent = true;
    std::string file = settingsFile({});
    // 20 is the length of "<server>apn.movi.es<": 8 for the tag, 11 for the name and 1 for the
    // bracket. The new name contains a double quote, and this is what gets the operator refused.
    file.replace(file.find("<server>apn.movi.es<"), 20, "<server>apn\"movi<");
    card.writeFile(kSettingsFile, file);
    configure(0, [](HWND d) {
        EXPECT_TRUE(clickControl(d, kConnectButton));
        EXPECT_EQ(controlText(d, kDialogStatusLine), u"ERROR: Datos del operador no válidos");
        pressCancel(d);
    });
    // The caster and the credentials were valid here, yet their flags stay 0 too: the three parts
    // are stored together or not at all.
    EXPECT_EQ(connectionParams.casterSet + connectionParams.credentialsSet + connectionParams.operatorSet, 0);
    EXPECT_EQ(base->sent(), "");
}

// ---- the whole path: source table, mount point, stream ----

std::string strRow(const std::string& mount, const std::string& format) {
    return "STR;" + mount + ";" + mount + "-id;" + format +
           ";1004(1),1005(10);2;GPS;NET;ESP;40.42;-3.70;1;0;sNTRIP;none;N;N;9600;misc\r\n";
}

// A caster behind the box's modem: the source table for "GET /", and for a
// mount point "ICY 200 OK" unless it is refused.
struct ScriptedCaster {
    std::string table;
    std::string refusedMount;
    std::vector<std::string> requested;  // mount points asked for, in order
    std::string target;

    std::string answer(const std::string& sent) {
        if (sent.rfind("GET /", 0) == 0) {
            // Takes what stands between the slash and the next space: "GET /MADRID " gives MADRID,
            // and "GET / " gives an empty target, which asks for the table. Because the empty
            // target is not recorded, requested holds mount points only.
            target = sent.substr(5, sent.find(' ', 5) - 5);
            if (!target.empty()) requested.push_back(target);
            return {};
        }
        if (sent != "\r\n" || target == "-") return {};
        std::string wanted = target;
        target = "-";  // a resent empty line gets nothing more
        if (wanted.empty()) return table;
        return wanted == refusedMount ? "HTTP/1.0 401 Unauthorized\r\n" : "ICY 200 OK\r\n";
    }
};

class NtripPath : public NtripDialog {
  protected:
    // A box with its modem on the link of the receiver, and one on the other
    // link that must hear nothing.
    void boxes(int receiver) {
        auto base = connectBase();
        auto rover = radio.addDevice(kRoverAddress);
        roverLink.btAddress = kRoverAddress;
        roverLink.socket = radio.connectedSocket(kRoverAddress);
        setLinkState(roverLink, BtOnline);
        used = receiver == 0 ? base : rover;
        other = receiver == 0 ? rover : base;
        modem = std::make_unique<FakeModem>(used);
        // The callback reads the caster member at each request, so a test can change the table or
        // the refused mount point while a dialog is open.
        modem->caster = [this](const std::string& sent) { return caster.answer(sent); };
    }
    void TearDown() override {
        // The modem's callback points into this fixture, so the modem goes first, before the base
        // class takes the links down.
        modem.reset();
        NtripDialog::TearDown();
    }

    std::shared_ptr<FakePeer> used, other;
    std::unique_ptr<FakeModem> modem;
    ScriptedCaster caster;
};

TEST_F(NtripPath, AMountPointDialogLeftWithoutAStreamClearsTheStatusAndTheMainDialogStays) {
    writeSettings({});
    boxes(0);
    // Three rows go out but two are listed: the NMEA row is left out of the table, so the count is
    // 2 and LEON moves up to the second place.
    caster.table = "SOURCETABLE 200 OK\r\n\r\n" + strRow("MADRID", "RTCM 3.1") +
                   strRow("NMEA", "NMEA") + strRow("LEON", "CMR+") + "ENDSOURCETABLE\r\n";
    driver.onDialog[106] = [](HWND d) {
        EXPECT_EQ(ntripDialogWindows[::MountPointDialog].load(), d);
        EXPECT_EQ(listItems(d, kMountPointList), (std::vector<std::u16string>{u"MADRID", u"LEON"}));
        EXPECT_TRUE(clickControl(d, kMountCancelButton));
    };
    int result = configure(0, [](HWND d) {
        EXPECT_TRUE(clickControl(d, kConnectButton));
        EXPECT_EQ(mountPointCount, 2);
        EXPECT_EQ(controlText(d, kDialogStatusLine), u" ");
        EXPECT_TRUE(dialogOpen(d));
        EXPECT_EQ(ntripDialogOpen.load(), 1) << "configureNtrip has not returned";
        closeWindow(d);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(openedDialogs(), (std::vector<int>{105, 106}));
    // The source table was fetched, but leaving dialog 106 must not ask the caster for any stream.
    EXPECT_TRUE(caster.requested.empty());
    EXPECT_EQ(other->sent(), "");
}

TEST_F(NtripPath, ATableWithoutUsableMountPointsOpensNoMountPointDialog) {
    writeSettings({});
    boxes(1);
    caster.table = "SOURCETABLE 200 OK\r\n\r\n" + strRow("NMEA", "NMEA") + "ENDSOURCETABLE\r\n";
    driver.onDialog[106] = [](HWND d) { closeWindow(d); };
    int result = configure(1, [this](HWND d) {
        EXPECT_TRUE(clickControl(d, kConnectButton));
        EXPECT_EQ(mountPointCount, 0);
        EXPECT_TRUE(dialogOpen(d));
        EXPECT_EQ(controlText(d, kDialogStatusLine), u"Sin puntos de montaje");
        // Still usable: Conectar again (the caster has a stream now), and Cancelar.
        EXPECT_TRUE(isControlEnabled(d, kConnectButton));
        EXPECT_TRUE(isControlEnabled(d, kConfigureButton));
        // The caster changes while dialog 105 stays open. The second click has to download again
        // and must not reuse the earlier empty result.
        caster.table = "SOURCETABLE 200 OK\r\n\r\n" + strRow("MADRID", "RTCM 3.2") + "ENDSOURCETABLE\r\n";
        EXPECT_TRUE(clickControl(d, kConnectButton));
        EXPECT_EQ(mountPointCount, 1);
        EXPECT_TRUE(clickControl(d, kCloseNtripButton));
    });
    EXPECT_EQ(result, 0);
    // Conectar was pressed twice, but 106 appears once: the first download, with no mount point to
    // offer, did not open it.
    EXPECT_EQ(openedDialogs(), (std::vector<int>{105, 106}));
}

struct StreamCase {
    const char* what;
    int receiver;
    const char* format;
    const char* interfaceMode;
    const char* dataMode;  // the modem's data-mode command for the chosen row
};

class StreamSetUp : public NtripPath, public ::testing::WithParamInterface<StreamCase> {};

// A refused mount point first (one error box, the dialog stays), then the
// chosen one: the success box, dialog 106 and dialog 105 end with IDOK, and
// the receiver takes the format word of the stream.
TEST_P(StreamSetUp, EndsBothDialogsAndConfigureNtripReturnsOne) {
    // CERRADO is always an RTCM 3.0 row, so the refused try sets up another format than most of
    // the chosen rows need. A word or mode kept from that try would show in the checks at the end.
    const StreamCase& c = GetParam();
    writeSettings(withAuth("yes"));
    boxes(c.receiver);
    caster.table = "SOURCETABLE 200 OK\r\n\r\n" + strRow("CERRADO", "RTCM 3.0") +
                   strRow("ELEGIDO", c.format) + "ENDSOURCETABLE\r\n";
    caster.refusedMount = "CERRADO";
    HWND mountDialog = nullptr;
    driver.onDialog[106] = [&](HWND d) {
        // Kept to compare with the owner of the success box, which has to belong to dialog 106 and
        // not to 105 behind it.
        mountDialog = d;
        EXPECT_TRUE(selectItem(d, kMountPointList, 0));
        EXPECT_TRUE(clickControl(d, kMountConnectButton));
        EXPECT_TRUE(dialogOpen(d)) << "a refused stream leaves the dialog open";
        EXPECT_TRUE(selectItem(d, kMountPointList, 1));
        EXPECT_TRUE(clickControl(d, kMountConnectButton));
        EXPECT_FALSE(dialogOpen(d));
        closeWindow(d);  // only if the stream failed
    };
    int result = configure(c.receiver, [](HWND d) {
        clickControl(d, kConnectButton);
        EXPECT_FALSE(dialogOpen(d)) << "ends at once after the stream was set up";
        closeWindow(d);  // only if it did not
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ntripDialogOpen.load(), 0);
    EXPECT_EQ(caster.requested, (std::vector<std::string>{"CERRADO", "ELEGIDO"}));
    // The refused try comes first, so box 0 is the error and box 1 the success. A third box would
    // mean a try that reported twice.
    auto boxes = shownMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"Fallo en la configuracion");
    EXPECT_EQ(boxes[0].caption, u"ERROR");
    EXPECT_EQ(boxes[1].text, u"GSM configurado correctamente");
    EXPECT_EQ(boxes[1].caption, u"AVISO");
    EXPECT_EQ(boxes[1].owner, mountDialog);
    // The inner dialog ends first: entry 0 is 106 and entry 1 is 105. Its IDOK is what makes
    // configureNtrip return 1.
    auto ended = endedDialogs();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].result, IDOK);
    EXPECT_EQ(ended[1].result, IDOK);
    // Set from the chosen row, whatever the refused RTCM 3.0 try set.
    EXPECT_EQ(modem->dataModeCommand(), c.dataMode);
    // The word is searched among all texts the receiver got, because set-up sends it other
    // commands too and their order is not the subject here.
    auto texts = modem->receiverTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(c.interfaceMode)), texts.end())
        << c.interfaceMode;
    EXPECT_EQ(other->sent(), "");
    EXPECT_EQ(ntripLink().busy.load(), 0);
}

// The RTCM 2.3 row is the one that expects mode 1 at the end of the command. There the refused
// RTCM 3.0 try asks for mode 2 first, so this row shows that the mode is set again.
INSTANTIATE_TEST_SUITE_P(
    NtripDialog, StreamSetUp,
    ::testing::Values(
        StreamCase{"Rtcm31OnTheRover", 1, "RTCM 3.1", "INTERFACEMODE COM2 RTCMV3 NOVATEL OFF\r\n",
                   "AT+WIPDATA=2,1,2\r\n"},
        StreamCase{"LowerCaseRtcm3OnTheRover", 1, "rtcm3", "INTERFACEMODE COM2 RTCMV3 NOVATEL OFF\r\n",
                   "AT+WIPDATA=2,1,2\r\n"},
        StreamCase{"CmrPlusOnTheBase", 0, "CMR+", "INTERFACEMODE COM2 CMR NOVATEL OFF\r\n",
                   "AT+WIPDATA=2,1,2\r\n"},
        StreamCase{"CmrOnTheBase", 0, "CMR", "INTERFACEMODE COM2 CMR NOVATEL OFF\r\n", "AT+WIPDATA=2,1,2\r\n"},
        StreamCase{"CmrxOnTheRover", 1, "CMRx", "INTERFACEMODE COM2 CMR NOVATEL OFF\r\n", "AT+WIPDATA=2,1,2\r\n"},
        StreamCase{"RawOnTheBase", 0, "RAW", "INTERFACEMODE COM2 RTCM NOVATEL OFF\r\n", "AT+WIPDATA=2,1,2\r\n"},
        StreamCase{"Rtcm23OnTheRover", 1, "RTCM 2.3", "INTERFACEMODE COM2 RTCM NOVATEL OFF\r\n",
                   "AT+WIPDATA=2,1,1\r\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// Each try sets the data mode from its own row, and the table download that
// comes before always takes the escaping mode, whatever a try left.
TEST_F(NtripPath, EveryTryAndEveryDownloadHasItsOwnDataMode) {
    writeSettings({});
    boxes(1);
    caster.table = "SOURCETABLE 200 OK\r\n\r\n" + strRow("MADRID", "RTCM 3") +
                   strRow("OLD", "RTCM 2.3") + "ENDSOURCETABLE\r\n";
    caster.refusedMount = "MADRID";
    std::vector<std::string> dataModes;  // of every connection, in order
    // The observer sees the texts sent to the modem; keeping those with the data-mode prefix
    // leaves one entry for each connection.
    modem->observer = [&](const std::string& text) {
        if (text.rfind("AT+WIPDATA=", 0) == 0) dataModes.push_back(text);
    };
    // The first dialog 106 tries the RTCM 3 row only and is left; the second
    // tries it, then the RTCM 2.3 row.
    int opened = 0;
    driver.onDialog[106] = [&](HWND d) {
        selectItem(d, kMountPointList, 0);
        clickControl(d, kMountConnectButton);  // refused
        // opened is 1 in the first dialog, which then closes after the refused row. In the second
        // it becomes 2, and the RTCM 2.3 row is tried as well.
        if (++opened == 2) {
            selectItem(d, kMountPointList, 1);
            clickControl(d, kMountConnectButton);
        }
        closeWindow(d);  // only if the stream failed
    };
    int downloads = 0;
    ASSERT_EQ(configure(1,
                        [&](HWND d) {
                            // The first click comes back with the dialog open and downloads
                            // becomes 1. The second ends the dialog, the count still rises to 2,
                            // and then both conditions stop the loop. The bound of 2 keeps a
                            // stream that never succeeds from looping on.
                            for (; downloads < 2 && dialogOpen(d); ++downloads) clickControl(d, kConnectButton);
                            closeWindow(d);  // only if no stream was set up
                        }),
              1);
    EXPECT_EQ(downloads, 2);
    EXPECT_EQ(dataModes, (std::vector<std::string>{"AT+WIPDATA=2,1,1\r\n", "AT+WIPDATA=2,1,2\r\n",
                                                   "AT+WIPDATA=2,1,1\r\n", "AT+WIPDATA=2,1,2\r\n",
                                                   "AT+WIPDATA=2,1,1\r\n"}))
        << "table, RTCM 3 refused, table again, RTCM 3 refused, RTCM 2.3";
    // The last row tried was RTCM 2.3, so the flag has to be 0 again although the try before it
    // had set 1.
    EXPECT_EQ(connectionParams.rtcm3Stream, 0);
}

// ---- the supervisor ends the dialogs ----

class NtripDialogsAndSupervisor : public NtripDialog {
  protected:
    void SetUp() override {
        NtripDialog::SetUp();
        // exchange takes the handle out and leaves kNoSerial in one step, so the port is closed
        // once and nobody finds the closed handle.
        serialClose(serialPort.exchange(kNoSerial));  // the supervisor opens the port itself
        startSupervisorWork(supervisor);
    }
    // Opens 105, 107, 108 and 109, one inside the other, on a thread of their
    // own, as the application's thread runs them.
    void openAll(int receiver) {
        writeSettings({});
        driver.onDialog[105] = [this](HWND d) {
            record(d, 105);
            clickControl(d, kConfigureButton);
        };
        driver.onDialog[107] = [this](HWND d) {
            record(d, 107);
            clickControl(d, kServerListButton);
        };
        driver.onDialog[108] = [this](HWND d) {
            record(d, 108);
            clickControl(d, kAddServerButton);
        };
        driver.onDialog[109] = [this](HWND d) {
            record(d, 109);
            typeText(d, kServerNameField, u"A medias");
            // Set last, after the text was typed: the test thread then finds all four windows open
            // and a half-filled server editor whose contents must not be stored.
            allOpen = true;
        };
        attachHeadlessDriver(driver);
        dialogs = std::thread([this, receiver] { result = configureNtrip(nullptr, receiver); });
        // Waits in real time, at most 1000 times 5 ms, because the virtual clock says nothing
        // about how far the other thread has come.
        for (int i = 0; i < 1000 && !allOpen; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(allOpen.load());
    }
    void record(HWND d, int templateId) {
        // The dialogs' thread fills the map and the test's thread reads it, so both take the same
        // lock.
        std::lock_guard lock(mutex);
        templates[d] = templateId;
    }
    // Turns the windows that ended into their template numbers, in the order they ended, and
    // checks on the way that each ended with 0.
    std::vector<int> endedTemplates() {
        std::lock_guard lock(mutex);
        std::vector<int> out;
        for (const EndedDialog& e : endedDialogs()) {
            out.push_back(templates[e.dialog]);
            EXPECT_EQ(e.result, 0);
        }
        return out;
    }
    void TearDown() override {
        // Windows that a failed test left open are ended first, otherwise the join would wait for
        // ever. A test that has already joined leaves a thread that is not joinable, hence the
        // check.
        for (auto& window : ntripDialogWindows) endDialog(window, 0);
        if (dialogs.joinable()) dialogs.join();
        NtripDialog::TearDown();
    }

    SupervisorState supervisor;
    std::thread dialogs;
    std::atomic<bool> allOpen{false};
    // configureNtrip is expected to return -1, 0 or 1 in these tests, so -2 shows that the thread
    // has not finished.
    std::atomic<int> result{-2};
    std::mutex mutex;
    std::map<HWND, int> templates;
};

TEST_F(NtripDialogsAndSupervisor, TheNtripReceiversLostLinkEndsEveryOpenDialogInnermostFirst) {
    openAll(1);
    baseLink.btAddress = kBaseAddress;
    // The base's link is lost first while the dialogs work for the rover. The supervisor round has
    // to leave them alone, which shows that it looks at the NTRIP receiver and not at just any
    // lost link.
    setLinkState(baseLink, BtLost);
    supervisorRound(supervisor);
    EXPECT_TRUE(endedDialogs().empty()) << "they work for the rover";
    EXPECT_EQ(ntripDialogOpen.load(), 1);

    roverLink.btAddress = kRoverAddress;
    setLinkState(roverLink, BtLost);
    supervisorRound(supervisor);
    // The join comes before the checks because ending a dialog only starts the way out; the result
    // and the empty slots are final when the thread has returned.
    dialogs.join();
    // The reverse of the opening order. An outer dialog runs the inner one inside its own handler,
    // so it cannot return before the inner one has.
    EXPECT_EQ(endedTemplates(), (std::vector<int>{109, 108, 107, 105}));
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(ntripDialogOpen.load(), 0);
    for (auto& window : ntripDialogWindows) EXPECT_EQ(window.load(), nullptr);
    EXPECT_EQ(ntripSettings.serverCount, 2) << "the editor ended without storing";
    EXPECT_EQ(card.readFile(kSettingsFile), settingsFile({})) << "nothing saved";
}

TEST_F(NtripDialogsAndSupervisor, TheBasesLostLinkEndsTheDialogsOfTheBase) {
    // The same steps with the roles exchanged. Together the two tests rule out that the supervisor
    // ends the dialogs for one fixed link.
    openAll(0);
    roverLink.btAddress = kRoverAddress;
    setLinkState(roverLink, BtLost);
    supervisorRound(supervisor);
    EXPECT_TRUE(endedDialogs().empty()) << "they work for the base";

    baseLink.btAddress = kBaseAddress;
    setLinkState(baseLink, BtLost);
    supervisorRound(supervisor);
    dialogs.join();
    EXPECT_EQ(endedTemplates(), (std::vector<int>{109, 108, 107, 105}));
    EXPECT_EQ(result.load(), 0);
}

// ---- dialog 106 ----

class MountPointDialog : public NtripDialog {
  protected:
    void SetUp() override {
        NtripDialog::SetUp();
        // The rows are written straight into the table, so no modem or caster is needed. They
        // cover both wordings of the details: solution "0" shows "Base simple" and "1" shows
        // "VRS", authentication "N" shows "None" and "B" shows "Basic".
        putRow(0, "MADRID", "Madrid", "RTCM 3.1", "0", "N");
        putRow(1, "VRS_CMR", "Red CMR", "CMR+", "1", "B");
        putRow(2, "OLD", "Antigua", "RTCM 2.3", "1", "N");
        mountPointCount = 3;
    }
    // Opens dialog 106 without dialog 105 around it. What configureNtrip would set up, such as the
    // receiver number, has to be set by the test when it matters.
    int runMountPoints(std::function<void(HWND)> handler) {
        driver.onDialog[106] = std::move(handler);
        attachHeadlessDriver(driver);
        return runNtripDialog(106, ::MountPointDialog, mountPointDialogProc);
    }
};

TEST_F(MountPointDialog, ListsTheMountPointsAndShowsTheDetailsOfTheSelectedOne) {
    runMountPoints([](HWND d) {
        EXPECT_EQ(dialogShellFlags(d), kNtripShellFlags);
        EXPECT_EQ(ntripDialogWindows[::MountPointDialog].load(), d);
        EXPECT_EQ(listItems(d, kMountPointList),
                  (std::vector<std::u16string>{u"MADRID", u"VRS_CMR", u"OLD"}));
        // Nothing is selected at first, so the detail lines keep the template's text until the
        // first selection.
        EXPECT_EQ(selectedListItem(d, kMountPointList), -1);
        EXPECT_EQ(controlText(d, kMountIdentifierLine), u"Nombre:") << "the template's text";
        EXPECT_EQ(controlText(d, kMountFormatLine), u"Formato: ");

        EXPECT_TRUE(selectItem(d, kMountPointList, 0));
        EXPECT_EQ(controlText(d, kMountIdentifierLine), u"Nombre: Madrid");
        EXPECT_EQ(controlText(d, kMountAuthLine), u"Autorización: None");
        EXPECT_EQ(controlText(d, kMountFormatLine), u"Formato: RTCM 3.1");
        EXPECT_EQ(controlText(d, kMountSolutionLine), u"Solución: Base simple");

        // A second selection has to replace all four lines; a line that was not rewritten would
        // still show the values of MADRID.
        EXPECT_TRUE(selectItem(d, kMountPointList, 1));
        EXPECT_EQ(controlText(d, kMountIdentifierLine), u"Nombre: Red CMR");
        EXPECT_EQ(controlText(d, kMountAuthLine), u"Autorización: Basic");
        EXPECT_EQ(controlText(d, kMountFormatLine), u"Formato: CMR+");
        EXPECT_EQ(controlText(d, kMountSolutionLine), u"Solución: VRS");
        closeWindow(d);
    });
    EXPECT_EQ(ntripDialogWindows[::MountPointDialog].load(), nullptr);
}

TEST_F(MountPointDialog, ConectarWithNothingSelectedDoesNothing) {
    // The base is connected so that a request sent by mistake would appear in its record.
    auto base = connectBase();
    int result = runMountPoints([](HWND d) {
        EXPECT_TRUE(clickControl(d, kMountConnectButton));
        EXPECT_TRUE(dialogOpen(d));
        closeWindow(d);
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(shownMessageBoxes().empty());
    EXPECT_EQ(base->sent(), "");
}

TEST_F(MountPointDialog, EveryWayOutWithoutAStreamEndsWithZero) {
    for (int way = 0; way < 3; ++way) {
        int result = runMountPoints([way](HWND d) {
            if (way == 0) clickControl(d, kMountCancelButton);
            if (way == 1) pressCancel(d);
            if (way == 2) closeWindow(d);
        });
        EXPECT_EQ(result, 0) << way;
    }
}

TEST(MountPointFormat, ChoosesTheReceiversInputFormatWordAndTheDataMode) {
    struct Case {
        const char* format;
        const char* keyword;
        int transparent;
    };
    // A 3 after "RTCM", with or without spaces between, gives RTCMV3; a 2 there gives RTCM with
    // mode 0. Letter case does not matter. The first digit decides, so "RTCM 23" counts as version
    // 2. A leading space prevents the match, so " RTCM 3.2" falls to the default, RTCM with mode
    // 1, like RAW and the empty text.
    const Case cases[] = {
        {"RTCM 3.0", "RTCMV3", 1},   {"RTCM 3.1", "RTCMV3", 1},    {"RTCM 3", "RTCMV3", 1},
        {"RTCM 3.2", "RTCMV3", 1},   {"RTCM 3.3", "RTCMV3", 1},    {"RTCM3", "RTCMV3", 1},
        {"RTCM3.2", "RTCMV3", 1},    {"RTCM 3.1 ", "RTCMV3", 1},   {"rtcm 3.1", "RTCMV3", 1},
        {"rtcm3", "RTCMV3", 1},      {"RTCM 3.x", "RTCMV3", 1},    {"RTCM 3.2 MSM7", "RTCMV3", 1},
        {"RTCM  3", "RTCMV3", 1},    {"Rtcm 3.3", "RTCMV3", 1},    {"RTCM 2.3", "RTCM", 0},
        {"RTCM 2", "RTCM", 0},       {"RTCM2", "RTCM", 0},         {"rtcm 2.1", "RTCM", 0},
        {"RTCM 23", "RTCM", 0},      {"RTCM", "RTCM", 1},          {" RTCM 3.2", "RTCM", 1},
        {"CMR+", "CMR", 1},          {"CMR", "CMR", 1},            {"cmr+", "CMR", 1},
        {"CMR+ ", "CMR", 1},         {"CMRx", "CMR", 1},           {"CMR+ GPS", "CMR", 1},
        {"RAW", "RTCM", 1},          {"RTCM 1", "RTCM", 1},        {"", "RTCM", 1},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(formatKeywordFor(c.format), c.keyword) << c.format;
        // The mode is checked apart from the word because the word alone does not settle it: "RTCM
        // 2.3" and "RAW" both give RTCM, but their modes are 0 and 1.
        EXPECT_EQ(transparentStreamFor(c.format), c.transparent) << c.format;
    }
}

// The boxes here never answer: the request fails, the error box shows and
// the dialog stays for another try; rtcm3Stream is set from each row before
// its request.
TEST_F(MountPointDialog, AFailedRequestShowsTheErrorAndTheDialogStays) {
    auto base = connectBase();
    base->silent = true;
    // configureNtrip does not run here, so the receiver number is set by hand; it makes the
    // request go to the base, the link that is connected.
    ntripReceiver = 0;
    int result = runMountPoints([](HWND d) {
        // CMR+ comes first because it sets the flag to 1. The 0 after the next row can then only
        // come from that row and not from the reset in SetUp.
        EXPECT_TRUE(selectItem(d, kMountPointList, 1));
        EXPECT_TRUE(clickControl(d, kMountConnectButton));
        EXPECT_EQ(connectionParams.rtcm3Stream, 1) << "CMR+ goes through unchanged";
        EXPECT_TRUE(selectItem(d, kMountPointList, 2));
        EXPECT_TRUE(clickControl(d, kMountConnectButton));
        EXPECT_EQ(connectionParams.rtcm3Stream, 0) << "RTCM 2.3 after CMR+ keeps the escaping mode";
        EXPECT_TRUE(dialogOpen(d));
        closeWindow(d);
    });
    EXPECT_EQ(result, 0);
    auto boxes = shownMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const MessageBoxRecord& box : boxes) {
        EXPECT_EQ(box.text, u"Fallo en la configuracion");
        EXPECT_EQ(box.caption, u"ERROR");
        EXPECT_EQ(box.buttons, MessageBoxOk);
    }
    EXPECT_EQ(baseLink.busy.load(), 0);
}

}  // namespace

namespace {

// A stored password that cannot be opened is never sent as an empty one: a
// failed login counts towards a ban at the caster. "Conectar" stops before
// anything reaches the receiver's modem, says so in a message box and in one
// line of the diagnostics that names the cause and no secret.
struct UnreadableCase {
    const char* what;
    const char* otherKeyFile;  // the key at hand when the dialog opens
    const char* cause;
    bool operatorPassword;  // the operator's rather than the NTRIP password
};

class UnreadablePassword : public NtripDialog, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadablePassword, StopsConectarBeforeTheModem) {
    const UnreadableCase& c = GetParam();
    auto base = connectBase();
    writeSettings({});
    // Sealed with the test's key, as the library saves it.
    ntripSettings.settingsLoaded = loadNtripSettings();
    ASSERT_EQ(saveNtripSettings(), 1);
    std::string file = card.readFile(kSettingsFile);
    if (!c.operatorPassword) {
        // Only the NTRIP password stays sealed: the operators' are plain.
        size_t ops = file.find("<operators>");
        std::string plain = settingsFile({});
        // Keeps the sealed part up to the operators and takes the rest from the plain file. Then
        // just one kind of password is unreadable, and the reported cause can belong to it alone.
        file = file.substr(0, ops) + plain.substr(plain.find("<operators>"));
    } else {
        // The current selection stands before the operators, so the first password tag is the
        // NTRIP one. It becomes plain text here while the operators' passwords stay sealed.
        size_t current = file.find("<password>");
        size_t end = file.find("</password>", current);
        file.replace(current, end - current, "<password>s3creto");
    }
    card.writeFile(kSettingsFile, file);
    // The key is changed after saving. Done earlier, the file would be sealed with the new key and
    // could be opened again.
    key.useKeyFile(c.otherKeyFile);
    if (std::string(c.otherKeyFile) == "short.key") std::ofstream(key.path()) << "short";
    std::string madeKey;
    if (std::string(c.otherKeyFile) == "other.key") {
        // Sealing any text creates the missing key file. The result is not used; what counts is a
        // usable key that differs from the one the settings were sealed with.
        ASSERT_TRUE(protectCredential("makes the key", madeKey));
    }
    // Capturing starts after the keys are prepared, so messages from that preparation cannot be
    // mistaken for those of the session.
    LogCapture log("warning");
    std::vector<MessageBoxRecord> boxes;
    driver.onMessageBox = [&](const MessageBoxRecord& box) {
        boxes.push_back(box);
        return IDOK;
    };
    configure(0, [](HWND d) {
        EXPECT_TRUE(clickControl(d, kConnectButton));
        pressCancel(d);
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"ERROR");
    EXPECT_EQ(boxes[0].text, u"La contraseña guardada no se puede leer; escríbala de nuevo en Configurar");
    EXPECT_EQ(base->sent(), "") << "nothing reached the modem";
    EXPECT_EQ(connectionParams.credentialsSet + connectionParams.operatorSet, 0);
    std::vector<std::string> lines;
    // Other warnings may be logged as well, so the lines are filtered by this phrase; exactly one
    // must remain, and it has to name the cause of this case.
    for (const std::string& event : log.events())
        if (event.find("nothing is sent") != std::string::npos) lines.push_back(event);
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find(c.cause), std::string::npos) << lines[0];
    // The whole captured log is searched, not just the line found above, since a password must not
    // appear in any message.
    EXPECT_EQ(log.text().find("s3creto"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    NtripDialog, UnreadablePassword,
    ::testing::Values(UnreadableCase{"NoKey", "missing/credentials.key", "the key file is not there", false},
                      UnreadableCase{"ShortKey", "short.key", "the key file is not usable", false},
                      UnreadableCase{"AnotherKey", "other.key", "sealed with another key", true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
