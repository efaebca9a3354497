// SPDX-License-Identifier: BSD-2-Clause
// The console's demo set-up: gnssbox-sim with a base on emulated Bluetooth
// and a rover on a pty, an NTRIP caster on loopback serving a recording, a
// scratch storage card with a pairing file and NTRIP settings for them, and
// the platform settings pointing there.
#pragma once

#include <string>
#include <vector>

constexpr const char* kCasterUser = "surveyor";
constexpr const char* kCasterMount = "DEMO";
// The caster's source-table row after "STR;DEMO;".
constexpr const char* kCasterSourceRow =
    "Madrid;RTCM 3.2;1005(1),1077(1);2;GPS;DEMO;ESP;40.42;-3.70;0;0;gnssbox-sim;none;B;N;9600;demo";

// What to do when the caster is missing.
constexpr const char* kCasterMissing =
    "RTKLIB's str2str is not installed: apt-get install rtklib (or scripts/install-deps --demo)";

// A process of its own beside the console that removes the demo's scratch
// folder and ends its children when the console is killed before it could
// (SIGKILL, a crash); when the console stops the demo itself, the keeper
// just ends.
class DemoKeeper {
public:
    // Starts the keeper of folder; without it (no fork) the console still
    // cleans up at its own end.
    void start(const std::string& folder);
    void watch(int pid);   // a child to end
    void forget(int pid);  // a child the console has ended and reaped
    // The console has cleaned up: the keeper ends and is reaped.
    void release();

private:
    void tell(const std::string& line);
    int fd_ = -1;
    int pid_ = -1;
};

class Demo {
public:
    // What the demo lacks to start, as the message for exit code 2: the
    // recording, the caster for the NTRIP flow (ntrip), a scratch folder.
    // Empty when nothing is missing.
    static std::string missing(const std::string& recording, bool ntrip);
    // Starts the simulator, and the caster on the recording when it can (else
    // note says why not); false with a message on standard error when the
    // simulator did not start. The scratch folder is made in TMPDIR.
    bool start(const std::string& simulatorPath, const std::string& recording, std::string& note);
    ~Demo() { stop(); }
    // Stops the simulator and the caster and removes the scratch folder.
    void stop();
    const std::string& folder() const { return folder_; }
    int casterPort() const { return casterPort_; }

private:
    bool startCaster(const std::string& recording, std::string& note);
    DemoKeeper keeper_;
    std::string folder_;
    int pid_ = -1;
    int casterPid_ = -1;
    int feederPid_ = -1;
    int casterPort_ = 0;
    std::string casterPassword_;
};
