// The console's demo set-up: gnssbox-sim with a base on emulated Bluetooth
// and a rover on a pty, a scratch storage card with a pairing file for them,
// and the platform settings pointing there.
#pragma once

#include <string>

class Demo {
public:
    // Starts the simulator; false with a message on standard error when it
    // could not.
    bool start(const std::string& simulatorPath);
    ~Demo();
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    int pid_ = -1;
};
