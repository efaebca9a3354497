// SPDX-License-Identifier: BSD-2-Clause
// Set-ups that several integration suites start from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

struct HWND__;

// Loads the library (loaded is set), waits for the rover to come online on
// Bluetooth and runs configureNtrip for it: its result, or -1 without the
// export, -2 when the rover did not come online.
inline int configureNtripOnceOnline(Library& library, bool& loaded) {
    constexpr int BtOnline = 2;
    auto configureNtrip = reinterpret_cast<int (*)(HWND__*, int)>(library.symbol("_Z14configureNtripP6HWND__i"));
    if (!configureNtrip) return -1;
    library.DllLoad();
    loaded = true;
    if (!waitFor([&] { return library.checkRoverStatus() == BtOnline; }, 60000)) return -2;
    return configureNtrip(nullptr, 1);
}

// A base on emulated Bluetooth and a rover on the cable at 9600, both online
// once start() has returned; the library is unloaded after the test.
class ReceiverPair : public ::testing::Test {
protected:
    static constexpr uint64_t kBase = 0x001122334455ull;
    static constexpr int BtOnline = 2, CableOnline = 4, CableProbe = 5;

    // The extras are appended to each box's simulator options.
    void start(const std::string& baseExtra = "", const std::string& roverExtra = "") {
        sim = std::make_unique<Simulator>(
            std::vector<std::string>{"--time-scale", "0.1", "--verbose", "--box",
                                     "name=base,transport=bt:" + space.radio() + ":001122334455" + baseExtra,
                                     "--box",
                                     "name=rover,transport=pty,baud=9600,link=" + space.path("com1") + roverExtra},
            space.path("sim.log"));
        ASSERT_TRUE(sim->waitReady(2));
        setenv("GNSSLINK_COM1", space.path("com1").c_str(), 1);
        space.writePairingFile(Workspace::pairingRecord(kBase, 0, 0, 1));
        lib.DllLoad();
        ASSERT_TRUE(waitFor([&] {
            return lib.checkBaseStatus() == BtOnline && lib.checkRoverStatus() == CableOnline;
        }, 60000)) << sim->log();
    }
    void TearDown() override { lib.DllUnload(); }

    Workspace space;
    std::unique_ptr<Simulator> sim;
    Library lib;
};

// A rover box with its GSM modem (v04) on emulated Bluetooth, paired, with
// the dialogs' transcript in the workspace; runScript loads the library with
// a script for the script front end and runs configureNtrip.
class ScriptedRover : public ::testing::Test {
public:
    static constexpr uint64_t kRover = 0x0011223344AAull;
    static constexpr int BtOnline = 2;

protected:
    void SetUp() override {
        sim = std::make_unique<Simulator>(
            std::vector<std::string>{"--time-scale", "0.1", "--verbose", "--box",
                                     "name=rover,modem=v04,transport=bt:" + space.radio() + ":0011223344AA"},
            space.path("sim.log"));
        ASSERT_TRUE(sim->waitReady(1));
        space.writePairingFile(Workspace::pairingRecord(0, kRover, 0, 0));
        setenv("GNSSLINK_UI_TRANSCRIPT", transcriptPath().c_str(), 1);
    }
    void TearDown() override {
        if (loaded) library.DllUnload();
    }

    // Loads the library with the script and runs configureNtrip once the
    // rover is online (configureNtripOnceOnline).
    int runScript(const std::string& script) {
        std::ofstream(space.path("script")) << script;
        setenv("GNSSLINK_UI", ("script:" + space.path("script")).c_str(), 1);
        return configureNtripOnceOnline(library, loaded);
    }
    std::string transcriptPath() const { return space.path("transcript"); }
    std::string transcript() const { return readFile(transcriptPath()); }

    Workspace space;
    std::unique_ptr<Simulator> sim;
    Library library;
    bool loaded = false;
};
