// SPDX-License-Identifier: BSD-2-Clause
// The library as an application uses it: loaded with dlopen, driven through
// its exports only, against gnssbox-sim, on a clock ten times faster.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "case_name.h"
#include "harness.h"

namespace {

// These are the addresses the boxes are given as hex text in btBox. The pairing record takes them
// as integers, so both spellings must agree for the library to look for the box the simulator
// runs.
constexpr uint64_t kBase = 0x001122334455ull;
constexpr uint64_t kRover = 0x0011223344AAull;
// The exports return link states as plain integers, so these values must equal the ones the
// library reports.
constexpr int Unassigned = 0, BtConnect = 1, BtOnline = 2, BtLost = 3, CableOnline = 4,
              CableProbe = 5;

// extra is appended as it is, so a non-empty value has to begin with its own comma, as in
// ",silent=1".
std::string btBox(const Workspace& space, const std::string& name, const char* address,
                  const std::string& extra = "") {
    return "name=" + name + ",transport=bt:" + space.radio() + ":" + address + extra;
}

std::string cableBox(const Workspace& space, const std::string& name, int baud,
                     const std::string& extra = "") {
    return "name=" + name + ",transport=pty,baud=" + std::to_string(baud) +
           ",link=" + space.path("com1") + extra;
}

// Holds the thread and descriptor counts that unloading is measured against. A test that calls
// expectNothingLeft takes both counts again once its Simulator and Library exist, since both
// objects are still alive at the check and whatever they hold would otherwise count as left over.
class Running : public ::testing::Test {
protected:
    void SetUp() override {
        threadsBefore = threadCount();
        descriptorsBefore = descriptorCount();
    }
    // After DllUnload nothing of the library is left running or open.
    void expectNothingLeft() {
        // Threads get up to 2 s to disappear; descriptors are compared once afterwards, so they
        // must be closed by then.
        EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; }, 2000))
            << threadCount() << " threads, " << threadsBefore << " before";
        EXPECT_EQ(descriptorCount(), descriptorsBefore);
    }
    int threadsBefore = 0;
    int descriptorsBefore = 0;
};

TEST_F(Running, BluetoothBaseAndCableRoverComeOnline) {
    Workspace space;
    Simulator sim({"--time-scale", "0.1", "--box", btBox(space, "base", "001122334455"), "--box",
                   cableBox(space, "rover", 57600)});
    ASSERT_TRUE(sim.waitReady(2));
    // This is the same path that cableBox passes as link, which is how the library reaches the
    // simulated cable.
    setenv("GNSSLINK_COM1", space.path("com1").c_str(), 1);
    // The third and fourth arguments are the cable flags of base and rover: 0 and 1 put the base
    // on Bluetooth and the rover on the cable, so the rover needs no address.
    space.writePairingFile(Workspace::pairingRecord(kBase, 0, 0, 1, u"GPS1", u"GPS2"));
    Library lib;
    int before = threadCount();
    lib.DllLoad();
    EXPECT_GT(threadCount(), before);
    // Checked without waiting: DllLoad must have set the first state by the time it returns.
    EXPECT_EQ(lib.checkRoverStatus(), CableProbe);
    EXPECT_TRUE(waitFor([&] { return lib.checkBaseStatus() == BtOnline; }));
    // The first probe at 9600 gets no answer (about 3 s here); the second, at
    // 57600, does.
    EXPECT_TRUE(waitFor([&] { return lib.checkRoverStatus() == CableOnline; }, 30000));
    lib.DllUnload();
    EXPECT_EQ(lib.checkBaseStatus(), BtOnline) << "the states keep their last values";
    EXPECT_EQ(lib.checkRoverStatus(), CableOnline);
}

TEST_F(Running, ADroppedBluetoothLinkIsConnectedAgain) {
    Workspace space;
    // With drop_times=1 the link drops a single time, so the second wait for BtOnline sees a link
    // that came back.
    Simulator sim({"--time-scale", "0.1", "--box",
                   btBox(space, "base", "001122334455", ",drop_after=2000,drop_times=1")});
    ASSERT_TRUE(sim.waitReady(1));
    space.writePairingFile(Workspace::pairingRecord(kBase, 0, 0, 0));
    Library lib;
    lib.DllLoad();
    ASSERT_TRUE(waitFor([&] { return lib.checkBaseStatus() == BtOnline; }));
    // Either state proves the loss, because the link may pass from one to the other between two
    // polls.
    EXPECT_TRUE(waitFor([&] { return lib.checkBaseStatus() == BtLost || lib.checkBaseStatus() == BtConnect; }));
    EXPECT_TRUE(waitFor([&] { return lib.checkBaseStatus() == BtOnline; }));
    lib.DllUnload();
}

TEST_F(Running, UnloadInTheMiddleOfAnInitialisationReturnsAtOnceAndLeavesNothing) {
    Workspace space(1.0);  // a silent receiver's first command would take 58 s
    Simulator sim({"--box", btBox(space, "base", "001122334455", ",silent=1"), "--box",
                   btBox(space, "rover", "0011223344AA", ",silent=1")});
    ASSERT_TRUE(sim.waitReady(2));
    space.writePairingFile(Workspace::pairingRecord(kBase, kRover, 0, 0));
    {
        Library lib;
        // Taken before DllLoad, so the threads and descriptors that loading adds must all be gone
        // again at the check.
        threadsBefore = threadCount();
        descriptorsBefore = descriptorCount();
        lib.DllLoad();
        EXPECT_EQ(lib.checkBaseStatus(), BtConnect);
        EXPECT_EQ(lib.checkRoverStatus(), BtConnect);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // inside the first wait
        auto start = std::chrono::steady_clock::now();
        lib.DllUnload();
        auto took = std::chrono::steady_clock::now() - start;
        // Far below the 58 s command wait, so the limit is met only if unloading interrupts that
        // wait.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
        expectNothingLeft();
        EXPECT_EQ(lib.checkBaseStatus(), BtConnect);
    }
}

TEST_F(Running, ASecondDllLoadStartsNoSecondSupervisor) {
    Workspace space;
    Library lib;
    threadsBefore = threadCount();
    descriptorsBefore = descriptorCount();
    lib.DllLoad();
    int running = threadCount();
    lib.DllLoad();
    // The short stack wait may end meanwhile; nothing new may start.
    EXPECT_LE(threadCount(), running);
    lib.DllUnload();
    expectNothingLeft();
}

struct PairingCase {
    const char* what;
    // Tells a missing file from an empty one, since bytes is empty in both cases.
    bool present;
    std::string bytes;
    int baseState, roverState;
};

// GoogleTest finds this overload by argument lookup and prints the description instead of the raw
// record.
void PrintTo(const PairingCase& c, std::ostream* os) { *os << c.what; }

class PairingAtLoad : public Running, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(PairingAtLoad, GivesTheLinksTheirFirstStates) {
    const PairingCase& c = GetParam();
    Workspace space;
    if (c.present) space.writePairingFile(c.bytes);
    Library lib;
    EXPECT_EQ(lib.checkBaseStatus(), Unassigned) << "before DllLoad";
    threadsBefore = threadCount();
    descriptorsBefore = descriptorCount();
    lib.DllLoad();
    // A Bluetooth link may have made its first (failed) connect already.
    auto near = [](int state) { return state == BtConnect ? std::vector<int>{BtConnect, BtLost} : std::vector<int>{state}; };
    // An expected BtConnect also accepts BtLost; any other state becomes a list of one and must
    // match exactly.
    EXPECT_THAT(near(c.baseState), ::testing::Contains(lib.checkBaseStatus()));
    EXPECT_THAT(near(c.roverState), ::testing::Contains(lib.checkRoverStatus()));
    lib.DllUnload();
    expectNothingLeft();
}

// The 20-byte case sets both cable flags and then cuts the record after the base's, so the base is
// probed on its cable while the rover falls back to Bluetooth. In the garbage case both flags are
// neither 0 nor 1, and both links still choose the cable.
INSTANTIATE_TEST_SUITE_P(
    Files, PairingAtLoad,
    ::testing::Values(
        PairingCase{"no file", false, "", Unassigned, Unassigned},
        PairingCase{"zero bytes", true, "", Unassigned, Unassigned},
        PairingCase{"20 bytes: addresses and the base cable flag",
                    true, Workspace::pairingRecord(kBase, kRover, 1, 1).substr(0, 20), CableProbe, BtConnect},
        PairingCase{"garbage", true, std::string(300, '\xa5'), CableProbe, CableProbe}),
    caseName<PairingCase>);

}  // namespace

namespace {

// Reads the dynamic symbol table without the imports. If nm can't be started or prints nothing,
// the list is empty and the comparison with the expected names fails.
std::vector<std::string> definedDynamicSymbols(const char* library) {
    std::string command = std::string("nm -D --defined-only ") + library + " 2>/dev/null";
    std::vector<std::string> names;
    FILE* out = popen(command.c_str(), "r");
    if (!out) return names;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        std::string text = line;
        size_t name = text.find_last_of(' ');
        // The name runs from after the last space to the newline. For "0000 T _Z7DllLoadv\n" the
        // space is at 6 and the newline at 18, which leaves 18 - 6 - 1 = 11 characters.
        if (name != std::string::npos) names.push_back(text.substr(name + 1, text.find('\n') - name - 1));
    }
    pclose(out);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The application links against the thirteen exports by their C++ names;
// nothing else of the library is visible to it.
TEST(Exports, AreTheThirteenFunctionsAndNothingElse) {
    // Mangled names carry the parameter types, so changing a parameter fails the test, but a
    // changed return type does not show here.
    std::vector<std::string> expected = {
        "_Z11BSetCommandPc",  "_Z11RSetCommandPc", "_Z13selectDevicesP6HWND__", "_Z14configureNtripP6HWND__i",
        "_Z15checkBaseStatusv", "_Z15clearBaseBufferv", "_Z16checkRoverStatusv", "_Z5BReadPci",
        "_Z5RReadPci",        "_Z7DllLoadv",       "_Z8BSendCmdPc",              "_Z8RSendCmdPc",
        "_Z9DllUnloadv"};
    // Both lists are sorted because vector equality depends on order; one extra export fails as
    // surely as a lacking one.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(definedDynamicSymbols(GNSSLINK_LIBRARY_PATH), expected);
}
