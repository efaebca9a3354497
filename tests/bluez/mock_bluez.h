// SPDX-License-Identifier: BSD-2-Clause
// A private system bus with python-dbusmock's bluez5 template on it, for one
// test: the bus daemon runs with a configuration of its own in a scratch
// folder and DBUS_SYSTEM_BUS_ADDRESS points the library at it. The test
// drives the mock (adapters, devices) and reads its state through sd-bus.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <string>

class MockBluez {
public:
    // withBluez false: the bus alone, with no org.bluez on it.
    explicit MockBluez(bool withBluez = true);
    ~MockBluez();
    MockBluez(const MockBluez&) = delete;
    MockBluez& operator=(const MockBluez&) = delete;

    // False when the bus or the mock did not come up; why() says why.
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

    // An adapter "hciN" powered on; returns its object path.
    std::string addAdapter(const std::string& name);
    // A device seen by the adapter, with Name and Alias both the name.
    void addDevice(const std::string& adapter, const std::string& address, const std::string& name);
    // A device that gave no Name: only its Alias is known.
    void addDeviceWithAliasOnly(const std::string& adapter, const std::string& address, const std::string& alias);
    void removeAdapter(const std::string& name);

    // A boolean property of org.bluez.Adapter1 on "hciN".
    bool adapterFlag(const std::string& adapter, const char* property);
    void setAdapterFlag(const std::string& adapter, const char* property, bool value);
    // How often the mock's adapter was called with the method.
    int callCount(const std::string& adapter, const char* method);

private:
    bool start(bool withBluez);
    bool waitForName();
    void stop();

    std::string folder_;
    pid_t daemon_ = -1;
    pid_t mock_ = -1;
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::string why_;
};
