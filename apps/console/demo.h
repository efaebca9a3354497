// The console's demo set-up: gnssbox-sim with a base on emulated Bluetooth
// and a rover on a pty, an NTRIP caster on loopback serving a recording, a
// scratch storage card with a pairing file and NTRIP settings for them, and
// the platform settings pointing there.
#pragma once

#include <string>

constexpr const char* kCasterUser = "surveyor";
constexpr const char* kCasterMount = "DEMO";
// The caster's source-table row after "STR;DEMO;".
constexpr const char* kCasterSourceRow =
    "Madrid;RTCM 3.2;1005(1),1077(1);2;GPS;DEMO;ESP;40.42;-3.70;0;0;gnssbox-sim;none;B;N;9600;demo";

class Demo {
public:
    // Starts the simulator, and the caster on the recording when it can;
    // false with a message on standard error when the simulator did not start.
    bool start(const std::string& simulatorPath, const std::string& recording);
    ~Demo() { stop(); }
    // Stops the simulator and the caster and removes the scratch folder.
    void stop();
    const std::string& folder() const { return folder_; }
    int casterPort() const { return casterPort_; }

private:
    bool startCaster(const std::string& recording);
    std::string folder_;
    int pid_ = -1;
    int casterPid_ = -1;
    int feederPid_ = -1;
    int casterPort_ = 0;
    std::string casterPassword_;
};
