// SPDX-License-Identifier: BSD-2-Clause
// bluetoothd's D-Bus interface on the system bus, for the device search and
// the radio of the bluez backend. Every call is asynchronous underneath and
// waits in a poll with a bounded time-out, which a stop request of the
// calling worker ends (except for clean-up calls), so nothing here hangs
// when the bus or BlueZ does not answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sd_bus;
struct sd_bus_message;

// An org.bluez.Device1 object as the ObjectManager lists it.
struct BluezDevice {
    std::string adapter;  // object path of the adapter it was seen by
    uint64_t address = 0;
    bool hasName = false;
    std::string name;  // UTF-8: Name, or Alias when the device gave no name
};

struct BluezObjects {
    std::vector<std::string> adapters;  // object paths, in path order
    std::vector<BluezDevice> devices;   // in the order the bus listed them
};

// One private connection to the system bus. Not for use by two threads at once.
class BluezBus {
public:
    BluezBus() = default;
    ~BluezBus();
    BluezBus(const BluezBus&) = delete;
    BluezBus& operator=(const BluezBus&) = delete;

    // Each returns false on failure and then error() says why in one line.
    bool open();
    // The adapters and devices that bluetoothd has; fails when BlueZ is not
    // on the bus.
    bool listObjects(BluezObjects* objects);
    // A method without arguments of org.bluez.Adapter1 (StartDiscovery,
    // StopDiscovery). A clean-up call goes out even after a stop request.
    bool callAdapter(const std::string& adapter, const char* method, bool cleanUp = false);
    bool setPowered(const std::string& adapter, bool on);
    // Limits this connection's discovery to classic (BR/EDR) devices, the
    // only ones with an RFCOMM Serial Port.
    bool setClassicDiscoveryFilter(const std::string& adapter);

    const std::string& error() const { return error_; }

private:
    // Sends the call and waits for its reply; takes over the message.
    bool call(sd_bus_message* message, sd_bus_message** reply, bool cleanUp);
    // Sends a call built with result built (< 0: building failed) and drops
    // its reply.
    bool callWithoutReply(sd_bus_message* message, int built, bool cleanUp);
    bool fail(const std::string& what, int code);

    sd_bus* bus_ = nullptr;
    std::string error_;
};
