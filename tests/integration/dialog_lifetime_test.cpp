// SPDX-License-Identifier: BSD-2-Clause
// Dialogs of libgnsslink.so shown to a script (GNSSLINK_UI=script:PATH) in
// the life of a real host: DllUnload while each dialog is open ends it with 0
// and the host may dlclose the library right after; the NTRIP flow beside a
// read thread sends each channel command once and hands the application no
// reply of its own; a cable pulled out while the mount-point dialog waits
// closes the dialogs although nobody reads the link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "caster.h"
#include "harness.h"

struct HWND__;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kRover = 0x0011223344AAull;
constexpr int BtOnline = 2, CableOnline = 4;

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A step that never becomes true: the script stays in the dialog it reached.
constexpr const char* kStay = "timeout 600\nwait 9999 \"never\"\n";

// The rover with its GSM modem on emulated Bluetooth or on the cable, a
// caster, the settings file, and the library loaded with the script front end.
class ScriptedDialogs : public ::testing::Test {
protected:
    void startRover(bool onCable) {
        const std::string transport = onCable ? "transport=pty,baud=9600,link=" + space.path("com1")
                                              : "transport=bt:" + space.radio() + ":0011223344AA";
        sim = std::make_unique<Simulator>(
            std::vector<std::string>{"--time-scale", "0.1", "--verbose", "--box", "name=rover,modem=v04," + transport},
            space.path("sim.log"));
        ASSERT_TRUE(sim->waitReady(1));
        setenv("GNSSLINK_COM1", space.path("com1").c_str(), 1);
        space.writePairingFile(Workspace::pairingRecord(0, onCable ? 0 : kRover, 0, onCable ? 1 : 0));
        space.writeNtripSettings(caster.host(), caster.port(), caster.user(), caster.password());
        setenv("GNSSLINK_UI_TRANSCRIPT", space.path("transcript").c_str(), 1);
    }
    // Loads the library with the script and waits for the rover to be online.
    void load(const std::string& script, int online) {
        std::ofstream(space.path("script")) << script;
        setenv("GNSSLINK_UI", ("script:" + space.path("script")).c_str(), 1);
        library = std::make_unique<Library>();
        library->DllLoad();
        ASSERT_TRUE(waitFor([&] { return library->checkRoverStatus() == online; }, 60000)) << sim->log();
    }
    // Runs the dialog export on a thread of its own, as a host's UI thread.
    void openDialogs(bool devices) {
        auto configureNtrip =
            reinterpret_cast<int (*)(HWND__*, int)>(library->symbol("_Z14configureNtripP6HWND__i"));
        auto selectDevices = reinterpret_cast<int (*)(HWND__*)>(library->symbol("_Z13selectDevicesP6HWND__"));
        ASSERT_TRUE(configureNtrip && selectDevices);
        host = std::thread([=, this] {
            result = devices ? selectDevices(nullptr) : configureNtrip(nullptr, 1);
            returnedAtMs = msSince(start);
        });
    }
    void TearDown() override {
        if (library) library->DllUnload();
        if (host.joinable()) host.join();
    }
    std::string transcript() const { return readFile(space.path("transcript")); }

    Workspace space;
    Caster caster;
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<Library> library;
    std::thread host;
    const Clock::time_point start = Clock::now();
    std::atomic<int> result{-100};
    std::atomic<int64_t> returnedAtMs{-1};
};

struct OpenDialog {
    const char* name;
    bool devices;         // selectDevices, else configureNtrip for the rover
    const char* script;   // reaches the dialog and stays there
    const char* reached;  // the transcript's line once it is there
};

void PrintTo(const OpenDialog& c, std::ostream* os) { *os << c.name; }

class UnloadDuringADialog : public ScriptedDialogs, public ::testing::WithParamInterface<OpenDialog> {};

// DllUnload ends the dialog (and the ones around it) with 0 within about a
// second; once the host's call is back the library can go.
TEST_P(UnloadDuringADialog, EndsItWithZeroAndTheLibraryCanBeClosed) {
    const OpenDialog& c = GetParam();
    startRover(false);
    load(std::string(c.script) + kStay, BtOnline);
    openDialogs(c.devices);
    ASSERT_TRUE(waitFor([&] { return holds(transcript(), c.reached); }, 60000)) << transcript();
    const int64_t unloadAtMs = msSince(start);
    library->DllUnload();
    host.join();
    EXPECT_EQ(result.load(), 0) << transcript();
    EXPECT_LT(returnedAtMs.load() - unloadAtMs, 3000) << "a step bound is 600 s";
    library.reset();  // dlclose
    // A thread or a queued call of the library left behind would now run
    // unmapped code.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

INSTANTIATE_TEST_SUITE_P(
    EveryDialog, UnloadDuringADialog,
    ::testing::Values(
        OpenDialog{"DeviceConfiguration103", true, "dialog 103\n", "dialog 103 opened"},
        OpenDialog{"DeviceSearch102", true, "dialog 103\nclick 1008\ndialog 102\n", "dialog 102 opened"},
        OpenDialog{"Ntrip105", false, "dialog 105\n", "dialog 105 opened"},
        OpenDialog{"NtripSettings107", false, "dialog 105\nclick 1000\ndialog 107\n", "dialog 107 opened"},
        OpenDialog{"ServerList108", false, "dialog 105\nclick 1000\ndialog 107\nclick 1037\ndialog 108\n",
                   "dialog 108 opened"},
        OpenDialog{"ServerEditor109", false,
                   "dialog 105\nclick 1000\ndialog 107\nclick 1037\ndialog 108\nclick 1038\ndialog 109\n",
                   "dialog 109 opened"},
        OpenDialog{"SourceTableDownload", false, "dialog 105\nclick 1001\n", "done: click 1001"},
        OpenDialog{"MountPoint106", false, "dialog 105\nclick 1001\ndialog 106\n", "dialog 106 opened"}),
    [](const auto& info) { return std::string(info.param.name); });

// The flow a surveyor takes, while the application's read thread loops on
// RRead all along.
TEST_F(ScriptedDialogs, TheNtripFlowBesideAReadThreadSendsEachChannelCommandOnce) {
    startRover(false);
    load(kNtripFlowScript, BtOnline);
    std::atomic<bool> stop{false};
    std::mutex textMutex;
    std::string readText;
    std::thread reads([&] {
        char buffer[512];
        while (!stop) {
            library->RRead(buffer, sizeof buffer - 1);
            buffer[sizeof buffer - 1] = '\0';
            std::lock_guard lock(textMutex);
            readText += buffer;
        }
    });
    const size_t before = sim->log().size();
    openDialogs(false);
    host.join();
    stop = true;
    reads.join();
    ASSERT_EQ(result.load(), 1) << transcript();
    const std::string log = sim->log().substr(before);
    // Two modem connections, the source table's and the stream's, each
    // switched on and back once.
    EXPECT_EQ(countOf(log, "box rover: < $VRS+9\n"), 2u) << log;
    EXPECT_EQ(countOf(log, "box rover: < $VRS-\n"), 2u) << log;
    EXPECT_EQ(countOf(log, "box rover: < $STATUS,OFF\n"), 1u) << log;
    for (const char* reply : {"Device  ON", "<OK", "CONNECT", "SOURCETABLE", "ICY 200 OK"})
        EXPECT_FALSE(holds(readText, reply)) << reply << " reached the application";
}

// Nobody reads the rover's cable; the box goes away while dialog 106 waits
// for the surveyor. The supervisor sees the port hang up at its next round
// and ends the dialogs.
TEST_F(ScriptedDialogs, ACablePulledWhileTheMountPointDialogIsOpenClosesTheDialogs) {
    startRover(true);
    load(std::string("dialog 105\nclick 1001\ndialog 106\n") + kStay, CableOnline);
    openDialogs(false);
    ASSERT_TRUE(waitFor([&] { return holds(transcript(), "dialog 106 opened"); }, 60000)) << transcript();
    const int64_t pulledAtMs = msSince(start);
    sim.reset();  // the pty goes with the box
    ASSERT_TRUE(waitFor([&] { return returnedAtMs.load() >= 0; }, 30000)) << transcript();
    host.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_LT(returnedAtMs.load() - pulledAtMs, 3000) << "two rounds are 0.4 s here";
    EXPECT_TRUE(holds(transcript(), "dialog 106 ended with 0")) << transcript();
}

}  // namespace
