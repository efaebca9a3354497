// SPDX-License-Identifier: BSD-2-Clause
// gnssbox-sim as a program: its command line, its emulated Bluetooth device
// and its pty, as the library and the tests meet them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "box_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAddress = "001122334455";

TEST(BoxsimProgram, HelpShowsTheUsage) {
    SimProcess sim({"--help"});
    EXPECT_NE(sim.readLine().find("Usage: gnssbox-sim"), std::string::npos);
    EXPECT_EQ(sim.waitExit(), 0);
}

// Errors in the arguments exit with 2 and print the usage: an unknown option, no arguments, a box
// without a transport, and an address of 3 digits where kAddress has 12. Failures while a
// well-formed box is being set up exit with 1, as the next test shows.
TEST(BoxsimProgram, BadCommandLinesExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"},
        {},
        {"--box", "name=b"},
        {"--box", "name=b,transport=bt:/tmp:123"},
    };
    for (const auto& args : cases) {
        SimProcess sim(args);
        EXPECT_EQ(sim.waitExit(), 2);
        EXPECT_NE(sim.errorOutput().find("Usage: gnssbox-sim"), std::string::npos);
    }
}

TEST(BoxsimProgram, AMissingFolderFailsWithOne) {
    ScratchDir dir;
    SimProcess sim(
        {"--box", "name=b,transport=bt:" + (dir.path() / "absent").string() + ":" + kAddress});
    EXPECT_EQ(sim.waitExit(), 1);
    EXPECT_NE(sim.errorOutput().find("box b:"), std::string::npos);
    // The folder for the COM2 recording is missing this time, so the failure comes from creating a
    // file and not from the transport.
    SimProcess unrecorded({"--box", "name=c,transport=pty,com2_record=" +
                                        (dir.path() / "absent" / "com2").string()});
    EXPECT_EQ(unrecorded.waitExit(), 1);
    EXPECT_NE(unrecorded.errorOutput().find("box c: cannot create "), std::string::npos);
}

struct BluetoothBox {
    // extraKeys is appended to the box description as it is, so it must be empty or start with a
    // comma, as in ",silent=1".
    explicit BluetoothBox(const std::string& extraKeys = "")
        : sim({"--time-scale", "0.05", "--box",
               "name=base,transport=bt:" + dir.path().string() + ":" + kAddress + ",btname=GPS1" +
                   extraKeys}) {}
    fs::path socketPath() const { return dir.path() / kAddress; }

    // The folder must stay declared before the process. Members are initialised in declaration
    // order and the arguments of sim use dir.path(); on destruction the order is reversed, so the
    // process object goes before its folder.
    ScratchDir dir;
    SimProcess sim;
};

TEST(BoxsimProgram, BluetoothBoxAnswersAndLogs) {
    BluetoothBox box;
    std::vector<std::string> ready;
    ASSERT_TRUE(box.sim.waitReady(&ready));
    EXPECT_EQ(ready, std::vector<std::string>{"box base ready bt 001122334455"});
    struct stat st {};
    ASSERT_EQ(stat(box.socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The .name file beside the socket carries the btname value on its first line.
    std::ifstream name(box.dir.path() / (std::string(kAddress) + ".name"));
    std::string firstLine;
    std::getline(name, firstLine);
    EXPECT_EQ(firstLine, "GPS1");

    const int link = connectUnix(box.socketPath());
    ASSERT_GE(link, 0);
    sendText(link, "UNLOGALL COM1\r\n");
    EXPECT_EQ(readUntil(link, "<OK\r\n", 5s), "<OK\r\n");
    // The keep-alive gets nothing: the next bytes answer the next command.
    sendText(link, "\r\n");
    sendText(link, "$STATUS,OFF\r\n");
    EXPECT_EQ(readUntil(link, "<OK\r\n", 5s), "<OK\r\n");

    sendText(link, "LOG GPGGALONG ONTIME 1\r\n");
    const std::string output = readUntilLine(link, "$GPGGA", 5s);
    // The answer to the command has to come ahead of the first sentence it switches on.
    ASSERT_TRUE(output.starts_with("<OK\r\n")) << output;
    const auto sentences = nmeaLines(output, "$GPGGA");
    ASSERT_FALSE(sentences.empty()) << output;
    EXPECT_TRUE(nmeaChecksumValid(sentences[0])) << sentences[0];
    // Index 0 is the sentence name and 1 the time, so 2 is the latitude in degrees and minutes: 40
    // degrees and 25.008 minutes, or 40.4168 degrees, with seven decimals.
    EXPECT_EQ(splitFields(sentences[0])[2], "4025.0080000");  // the long form
    ::close(link);

    EXPECT_EQ(box.sim.terminate(), 0);
    // A normal termination removes both the socket and the name file, so a later scan of the
    // folder does not find a device that is gone.
    EXPECT_FALSE(fs::exists(box.socketPath()));
    EXPECT_FALSE(fs::exists(box.dir.path() / (std::string(kAddress) + ".name")));
}

// The same device over loopback TCP, for the Windows build under Wine: the
// entry names the port, and goes with the simulator.
TEST(BoxsimProgram, BluetoothOverTcpNamesItsPortInTheEntry) {
    ScratchDir dir;
    SimProcess sim({"--time-scale", "0.05", "--box",
                    "name=base,transport=bt-tcp:" + dir.path().string() + ":" + kAddress + ",btname=GPS1"});
    ASSERT_TRUE(sim.waitReady());
    const fs::path entry = dir.path() / (std::string(kAddress) + ".tcp");
    std::ifstream in(entry);
    int port = 0;
    // The entry holds the port as decimal text. It can be read only after waitReady, and a failed
    // read must stop the test because the connection below needs the number.
    ASSERT_TRUE(in >> port) << entry;
    EXPECT_FALSE(fs::exists(dir.path() / kAddress)) << "no Unix-domain socket";

    const int link = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(link, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sendText(link, "UNLOGALL COM1\r\n");
    EXPECT_EQ(readUntil(link, "<OK\r\n", 5s), "<OK\r\n");
    ::close(link);

    EXPECT_EQ(sim.terminate(), 0);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(dir.path() / (std::string(kAddress) + ".name")));
}

TEST(BoxsimProgram, StatusLinesInBothForms) {
    const struct {
        const char* keys;
        size_t fields;
    } cases[] = {{"", 12}, {",status=nine", 9}};
    for (const auto& c : cases) {
        BluetoothBox box(c.keys);
        ASSERT_TRUE(box.sim.waitReady());
        const int link = connectUnix(box.socketPath());
        ASSERT_GE(link, 0);
        sendText(link, "$STATUS,ON,10\r\n");
        const std::string output = readUntilLine(link, "STATUS,", 5s);
        const auto lines = nmeaLines(output, "STATUS,");
        ASSERT_EQ(lines.size(), 1u) << output;
        // The sentence name counts as a field in the split, hence the added 1: the default form
        // splits into 13 parts and the nine-field form into 10.
        EXPECT_EQ(splitFields(lines[0]).size(), c.fields + 1) << lines[0];
        ::close(link);
    }
}

TEST(BoxsimProgram, OneConnectionAtATimeAndTheNextAfterADrop) {
    // An answer of "<OK\r\n" is 5 bytes long. The first one passes whole and leaves 2 of the 7, so
    // the second is cut after "<O".
    BluetoothBox box(",drop_after=7");
    ASSERT_TRUE(box.sim.waitReady());
    const int first = connectUnix(box.socketPath());
    ASSERT_GE(first, 0);
    sendText(first, "UNLOGALL COM1\r\n");
    ASSERT_EQ(readUntil(first, "<OK\r\n", 5s), "<OK\r\n");

    // A second device connection is refused while the first one is open.
    const int second = connectUnix(box.socketPath());
    // Refusal does not show in connect, which succeeds; it shows as a close right afterwards.
    ASSERT_GE(second, 0);
    bool secondClosed = false;
    // The text "never" is not expected to arrive, so this read ends when the peer closes or when 5
    // s are over, and the flag tells which.
    readUntil(second, "never", 5s, &secondClosed);
    EXPECT_TRUE(secondClosed);
    ::close(second);

    // The seventh byte sent ends the connection.
    sendText(first, "UNLOGALL COM1\r\n");
    bool firstClosed = false;
    EXPECT_EQ(readUntil(first, "never", 5s, &firstClosed), "<O");
    EXPECT_TRUE(firstClosed);
    ::close(first);

    const int third = connectUnix(box.socketPath());
    ASSERT_GE(third, 0);
    sendText(third, "UNLOGALL COM1\r\nSAVECONFIG\r\n");
    // These two answers make 10 bytes, more than drop_after allows, so they also show that the
    // drop happens once and is not repeated on the next connection.
    EXPECT_EQ(readUntil(third, "<OK\r\n<OK\r\n", 5s), "<OK\r\n<OK\r\n");
    ::close(third);
}

TEST(BoxsimProgram, SilentBoxNeverAnswers) {
    BluetoothBox box(",silent=1");
    ASSERT_TRUE(box.sim.waitReady());
    const int link = connectUnix(box.socketPath());
    ASSERT_GE(link, 0);
    sendText(link, "UNLOGALL COM1\r\n$STATUS,ON,1\r\n");
    // At this time scale the status line would be due after 50 ms.
    EXPECT_EQ(readFor(link, 500ms), "");
    ::close(link);
}

TEST(BoxsimProgram, PtyAnswersOnlyAtItsOwnRate) {
    ScratchDir dir;
    const fs::path com1 = dir.path() / "com1";
    SimProcess sim({"--time-scale", "0.05", "--box",
                    "name=rover,transport=pty,baud=57600,link=" + com1.string()});
    std::vector<std::string> ready;
    ASSERT_TRUE(sim.waitReady(&ready));
    ASSERT_EQ(ready.size(), 1u);
    const std::string prefix = "box rover ready pty ";
    ASSERT_TRUE(ready[0].starts_with(prefix)) << ready[0];
    // The ready line names the real pty device, and the link given on the command line has to
    // point to it.
    EXPECT_EQ(fs::read_symlink(com1), ready[0].substr(prefix.size()));

    // The port is opened at 9600 on purpose while the box is set to 57600. The first command must
    // go unanswered, and the same command is answered once the speed matches.
    const int port = openSerial(com1, B9600);
    ASSERT_GE(port, 0);
    sendText(port, "UNLOGALL COM1\r\n");
    EXPECT_EQ(readFor(port, 500ms), "");
    setSerialSpeed(port, B57600);
    sendText(port, "UNLOGALL COM1\r\n");
    EXPECT_EQ(readUntil(port, "<OK\r\n", 5s), "<OK\r\n");
    ::close(port);

    // Opened again later, the port still reaches the box.
    const int again = openSerial(com1, B57600);
    ASSERT_GE(again, 0);
    sendText(again, "SAVECONFIG\r\n");
    EXPECT_EQ(readUntil(again, "<OK\r\n", 5s), "<OK\r\n");
    ::close(again);

    EXPECT_EQ(sim.terminate(), 0);
    // symlink_status looks at the link itself. A plain exists would follow it and also report a
    // leftover link as absent once its pty is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(com1)));
}

TEST(BoxsimProgram, ADroppedCableIsPluggedInAgain) {
    ScratchDir dir;
    const fs::path com1 = dir.path() / "com1";
    // Unplugged for 60 s of box time: 3 s here.
    SimProcess sim({"--time-scale", "0.05", "--box",
                    "name=rover,transport=pty,drop_after=5,replug=60000,link=" + com1.string()});
    ASSERT_TRUE(sim.waitReady());
    const int port = openSerial(com1, B9600);
    ASSERT_GE(port, 0);
    sendText(port, "UNLOGALL COM1\r\n");
    ASSERT_EQ(readUntil(port, "<OK\r\n", 5s), "<OK\r\n");
    sendText(port, "UNLOGALL COM1\r\n");
    EXPECT_EQ(readFor(port, 300ms), "");
    std::string answer;
    // Up to 50 tries of 200 ms give 10 s, well over the 3 s outage. Commands sent while unplugged
    // get no answer, so the command is repeated on the same open descriptor until one does.
    for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
        sendText(port, "SAVECONFIG\r\n");
        answer = readUntil(port, "<OK\r\n", 200ms);
    }
    EXPECT_EQ(answer, "<OK\r\n");
    ::close(port);
}

TEST(BoxsimProgram, AVanishingCableTakesThePtyAwayAndBringsANewOne) {
    ScratchDir dir;
    const fs::path com1 = dir.path() / "com1";
    // Gone for 20 s of box time: 1 s here.
    SimProcess sim({"--time-scale", "0.05", "--box",
                    "name=rover,transport=pty,drop_after=5,replug=20000,vanish=1,link=" + com1.string()});
    ASSERT_TRUE(sim.waitReady());
    const int port = openSerial(com1, B9600);
    ASSERT_GE(port, 0);
    sendText(port, "UNLOGALL COM1\r\n");
    // The answer itself does not matter here; its 5 bytes trigger the drop. The read lasts at most
    // 300 ms, so the 1 s absence is still running when the link is checked.
    readFor(port, 300ms);
    auto gone = [&] { return !fs::exists(fs::symlink_status(com1)); };
    for (int i = 0; i < 100 && !gone(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone()) << "the symlink goes with the device";
    char byte;
    // Reading from a pty whose other side has closed gives 0 or an error depending on the
    // platform, and both count as hung up.
    EXPECT_LE(::read(port, &byte, 1), 0) << "the old device hung up";
    ::close(port);
    // Waits up to 3 s for a device that is due after 1 s. The path has to be opened again, because
    // the old descriptor stays tied to the vanished device.
    for (int i = 0; i < 300 && gone(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(gone()) << "a new device comes (the kernel may give it the same number)";
    const int again = openSerial(com1, B9600);
    ASSERT_GE(again, 0);
    std::string answer;
    for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
        sendText(again, "SAVECONFIG\r\n");
        answer = readUntil(again, "<OK\r\n", 200ms);
    }
    EXPECT_EQ(answer, "<OK\r\n");
    ::close(again);
}

// Both boxes are driven at the same time, and the rover's answer is compared exactly, so output of
// the base that strayed onto the pty would fail the test.
TEST(BoxsimProgram, ABaseAndARoverInOneProcess) {
    ScratchDir dir;
    const fs::path com1 = dir.path() / "com1";
    SimProcess sim({"--time-scale", "0.05", "--box",
                    "name=base,transport=bt:" + dir.path().string() + ":" + kAddress, "--box",
                    "name=rover,transport=pty,baud=9600,link=" + com1.string()});
    std::vector<std::string> ready;
    ASSERT_TRUE(sim.waitReady(&ready));
    ASSERT_EQ(ready.size(), 2u);
    const int base = connectUnix(dir.path() / kAddress);
    const int rover = openSerial(com1, B9600);
    ASSERT_GE(base, 0);
    ASSERT_GE(rover, 0);
    sendText(base, "LOG GPGSA ONTIME 1\r\n");
    sendText(rover, "FOO\r\n");
    EXPECT_NE(readUntil(base, "$GPGSA", 5s).find("$GPGSA"), std::string::npos);
    EXPECT_EQ(readUntil(rover, "\r\n", 5s), "<ERROR:Invalid Command\r\n");
    ::close(base);
    ::close(rover);
}

// Drives the modem over the link as the library does, through the "AT+WIP"
// set up to data mode (transparent or escaped) on a connection to port.
::testing::AssertionResult modemToDataMode(int link, int port, bool transparent = true) {
    const struct {
        std::string send;
        std::string awaited;
    } steps[] = {
        {"$VRS+\r\n", "Wavecom ON\r\n"},
        {"\x03\r\n", ""},
        {"ATE0\r\n", "OK\r\n"},
        {"AT+CSQ\r\n", "\r\n+CSQ: 23,0\r\n\r\nOK\r\n"},
        {"AT+WOPEN=1\r\n", "\r\nOK\r\n"},
        {"AT+CGDCONT=1,\"IP\",\"movistar.es\",,0,0\r\n", "\r\nOK\r\n"},
        {"AT+CGATT=1\r\n", "\r\nOK\r\n"},
        {"AT+WOPEN=2\r\n", "\r\n+WOPEN: 2,\"AT  v06"},
        {"AT+WIPCFG=1\r\n", "\r\nOK\r\n"},
        {"AT+WIPBR=1,6\r\n", "\r\nOK\r\n"},
        {"AT+WIPBR=2,6,11,\"movistar.es\"\r\n", "\r\nOK\r\n"},
        {"AT+WIPBR=2,6,0,\"MOVISTAR\"\r\n", "\r\nOK\r\n"},
        {"AT+WIPBR=2,6,1,\"s3cr3t-pw\"\r\n", "\r\nOK\r\n"},
        {"AT+WIPBR=4,6,0\r\n", "\r\nOK\r\n"},
        {"at+wipcreate=2,1,\"127.0.0.1\"," + std::to_string(port) + "\r\n", "\r\nOK\r\n"},
        {transparent ? "AT+WIPDATA=2,1,2\r\n" : "AT+WIPDATA=2,1,1\r\n", "CONNECT\r\n"},
    };
    for (const auto& step : steps) {
        sendText(link, step.send);
        // A step with nothing to await still drains the link for 200 ms, so stray output does not
        // get into the next answer.
        if (step.awaited.empty()) {
            readFor(link, 200ms);
            continue;
        }
        const std::string got = readUntil(link, step.awaited, 5s);
        if (got.find(step.awaited) == std::string::npos) {
            return ::testing::AssertionFailure() << step.send << " got " << got;
        }
    }
    return ::testing::AssertionSuccess();
}

// These values come back in modemToDataMode: csq=23:0 as "+CSQ: 23,0" and v06 in the +WOPEN
// answer. The colon stands in for the comma, which already separates the keys of a box.
const char kModemBoxKeys[] = ",status=nine,modem=v06,csq=23:0";

// What the library does over the link for a correction stream: the modem
// channel, the bring-up through the "AT+WIP" set, the request, the
// hand-over; the caster is a local TCP server.
TEST(BoxsimProgram, ModemCarriesTheStreamAndTheTraceHidesSecrets) {
    ScratchDir dir;
    LocalTcpServer caster;
    SimProcess sim({"--time-scale", "0.05", "--verbose", "--box",
                    "name=rover,transport=bt:" + dir.path().string() + ":" + kAddress +
                        kModemBoxKeys +
                        ","
                        // the recording goes once: the fix lasts till a GGA goes out
                        "rtk_float_after=30,rtk_lost_after=60"});
    ASSERT_TRUE(sim.waitReady());
    const int link = connectUnix(dir.path() / kAddress);
    ASSERT_GE(link, 0);
    ASSERT_TRUE(modemToDataMode(link, caster.port()));
    const int peer = caster.acceptClient();
    ASSERT_GE(peer, 0);
    const std::string request =
        "GET /MAD0 HTTP/1.0\r\nUser-Agent: NTRIP test\r\n"
        "Authorization: Basic dXNlcjpzM2NyM3Q=\r\n\r\n";
    sendText(link, request);
    // The exact comparison shows that data mode adds, drops and alters nothing on the way to the
    // caster.
    EXPECT_EQ(readUntil(peer, "\r\n\r\n", 5s), request);
    sendText(peer, "ICY 200 OK\r\n");
    EXPECT_EQ(readUntil(link, "ICY 200 OK\r\n", 5s), "ICY 200 OK\r\n");

    // Leaves the modem channel while the TCP connection stays open. From here the link reaches the
    // receiver's commands again, and what the caster sends goes to COM2.
    sendText(link, "$VRS-\r\n");
    EXPECT_EQ(readUntil(link, "Wavecom OFF\r\n", 5s), "Wavecom OFF\r\n");
    sendText(link, "INTERFACEMODE COM2 RTCMV3 NOVATEL OFF\r\n");
    EXPECT_EQ(readUntil(link, "<OK\r\n", 5s), "<OK\r\n");
    sendText(peer, readFileBytes(std::filesystem::path(GNSSLINK_TEST_DATA_DIR) / "rtcm3" /
                                 "pygpsdata-RTCM3.rtcm3"));
    sendText(link, "LOG COM2 GPGGA ONTIME 10\r\n");
    // Only the answer may appear on the link; correction bytes that leaked from COM2 would break
    // the equality.
    EXPECT_EQ(readUntil(link, "<OK\r\n", 5s), "<OK\r\n");
    // Every 10 box seconds a GGA goes to the caster; with the frames taken
    // it reports the RTK fix.
    bool fixed = false;
    std::string toCaster;
    // A GGA is due every 500 ms of real time and the loop lasts up to 10 s, so there is room for
    // early sentences without a fix. The text is accumulated because a sentence may be split
    // between two reads.
    for (int i = 0; i < 40 && !fixed; ++i) {
        toCaster += readFor(peer, 250ms);
        for (const std::string& gga : nmeaLines(toCaster, "$GPGGA")) {
            // Field 6 of a GGA is the fix quality, and 4 stands for RTK with fixed ambiguities.
            fixed |= nmeaChecksumValid(gga) && splitFields(gga)[6] == "4";
        }
    }
    EXPECT_TRUE(fixed) << toCaster;
    ::close(peer);
    ::close(link);
    EXPECT_EQ(sim.terminate(), 0);
    // Taken after the process has ended, when nothing more can be added to it.
    const std::string trace = sim.errorOutput();
    // The two masked lines must be present before the absence checks below mean anything, since an
    // empty trace would pass those as well.
    EXPECT_NE(trace.find("modem < AT+WIPBR=2,6,1,***"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Authorization:***"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("s3cr3t"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("dXNlcjpzM2NyM3Q"), std::string::npos) << trace;
}

// A table far larger than every buffer on the way, read by a library that
// pauses: the modem waits for the link and not a byte is lost, on either
// transport.
TEST(BoxsimProgram, ASlowReaderGetsEveryByteOfALongTable) {
    std::string table = "SOURCETABLE 200 OK\r\n\r\n";
    // The row number makes every row different, so a lost, repeated or swapped row shows in the
    // comparison.
    for (int row = 0; table.size() < 2 * 1024 * 1024; ++row) {
        table += "STR;MP" + std::to_string(row) + ";Town;RTCM 3.2;1004(1),1006(10);2;GPS;NET;ESP;"
                 "40.42;-3.70;0;0;receiver;none;B;N;2400;\r\n";
    }
    table += "ENDSOURCETABLE\r\n";
    for (const bool cable : {false, true}) {
        const char* what = cable ? "pty" : "bt";
        ScratchDir dir;
        LocalTcpServer caster;
        const fs::path com1 = dir.path() / "com1";
        SimProcess sim({"--time-scale", "0.05", "--box",
                        std::string("name=rover,") +
                            (cable ? "transport=pty,baud=9600,link=" + com1.string()
                                   : "transport=bt:" + dir.path().string() + ":" + kAddress) +
                            kModemBoxKeys});
        ASSERT_TRUE(sim.waitReady()) << what;
        const int link = cable ? openSerial(com1, B9600) : connectUnix(dir.path() / kAddress);
        ASSERT_GE(link, 0) << what;
        ASSERT_TRUE(modemToDataMode(link, caster.port(), false)) << what;
        const int peer = caster.acceptClient();
        ASSERT_GE(peer, 0) << what;
        // Sending needs its own thread: with nobody reading, 2 MiB fill the buffers and sendText
        // blocks, and on the main thread the read below would never start. The lambda holds table
        // and peer by reference, so it must be joined before they go out of scope.
        std::thread sender([&] {
            sendText(peer, table);
            ::close(peer);
        });
        std::this_thread::sleep_for(1s);  // the library is busy elsewhere
        // The limit fits the pty only because its bytes are not paced by the 9600 baud setting: at
        // about 960 bytes a second, 2 MiB would take some 36 minutes.
        const std::string got = readUntil(link, "ENDSOURCETABLE\r\n", 30s);
        sender.join();
        // The caster's close may follow in the same read.
        const std::string tail = got.size() > table.size() ? got.substr(table.size()) : "";
        EXPECT_TRUE(tail.empty() || tail == "\r\nNO CARRIER\r\n") << what << ": " << tail;
        // Compared with == inside EXPECT_TRUE so that a failure prints the offset of the first
        // difference and not two strings of 2 MiB. The mismatch call takes both ends, which keeps
        // it in bounds when got is shorter.
        EXPECT_TRUE(got.substr(0, table.size()) == table)
            << what << ": bytes lost or changed, first at "
            << std::mismatch(table.begin(), table.end(), got.begin(), got.end()).first - table.begin();
        ::close(link);
        EXPECT_EQ(sim.terminate(), 0) << what;
    }
}

}  // namespace
