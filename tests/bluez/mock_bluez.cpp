// SPDX-License-Identifier: BSD-2-Clause
#include "mock_bluez.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The daemon's start and the first connection share one such deadline; waitForName starts another
// for the mock.
constexpr auto kStartDeadline = std::chrono::seconds(30);
constexpr auto kPollPause = std::chrono::milliseconds(20);

// Anyone on this bus may own and call anything: it exists for one test.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Returns the child's pid, or -1 when fork fails. args[0] must be a full path, as execv does not
// search PATH.
pid_t spawn(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The child goes with the test, even when the test dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The death signal set above survives execv. _exit is reached only when execv fails, and the
    // parent then notices the early exit through waitpid.
    execv(argv[0], argv.data());
    _exit(127);
}

// The guard matters: kill with -1 would signal every process the user may signal, and with 0 the
// test's own process group. Waiting for the child leaves no zombie, and setting -1 makes a second
// call do nothing.
void end(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Object paths may not contain colons, so "hci0" and "00:0a:00:00:00:01" become
// "/org/bluez/hci0/dev_00_0A_00_00_00_01".
std::string devicePath(const std::string& adapter, std::string address) {
    for (char& c : address) c = c == ':' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return "/org/bluez/" + adapter + "/dev_" + address;
}

// Records a failure without ending the test. sd-bus returns a negative errno, used for the text
// when the error has no message. Call it before sd_bus_error_free, which releases that message.
void expectOk(int r, const sd_bus_error& error, const char* what) {
    EXPECT_GE(r, 0) << what << ": " << (error.message ? error.message : strerror(-r));
}

}  // namespace

MockBluez::MockBluez(bool withBluez) {
    ready_ = start(withBluez);
    // A half-finished start is cleaned up at once. The destructor calls stop() again, which then
    // finds a null bus and pids of -1.
    if (!ready_) stop();
}

MockBluez::~MockBluez() { stop(); }

bool MockBluez::start(bool withBluez) {
    char pattern[] = "gnsslink-bus-XXXXXX";
    std::string base = (fs::temp_directory_path() / pattern).string();
    // mkdtemp replaces the six X in place, so base holds the real folder name afterwards.
    if (!mkdtemp(base.data())) {
        why_ = "no scratch folder";
        return false;
    }
    folder_ = base;
    const std::string socket = folder_ + "/system_bus_socket";
    std::string config = kBusConfig;
    config.replace(config.find("@SOCKET@"), 8, socket);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(folder_ + "/bus.conf") << config;

    // With --nofork the spawned pid stays the daemon itself, which waitpid and end() rely on.
    daemon_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + folder_ + "/bus.conf"});
    auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (!fs::exists(socket)) {
        // With WNOHANG, waitpid gives 0 while the child runs. A daemon that exits early therefore
        // ends the wait at once instead of after 30 s.
        if (std::chrono::steady_clock::now() > deadline || waitpid(daemon_, nullptr, WNOHANG) != 0) {
            why_ = "dbus-daemon did not start (package dbus-daemon)";
            return false;
        }
        std::this_thread::sleep_for(kPollPause);
    }
    const std::string address = "unix:path=" + socket;
    // Set before the connection below and before the mock is spawned, which inherits it and so
    // joins the same bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    // The socket file appears when the daemon binds it, a moment before it
    // listens: a connect in between is refused, so it is tried again.
    while (sd_bus_open_system(&bus_) < 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            why_ = "cannot connect to the private bus";
            return false;
        }
        std::this_thread::sleep_for(kPollPause);
    }
    if (!withBluez) return true;
    // Debian's dbusmock belongs to the system's interpreter.
    mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "bluez5"});
    return waitForName();
}

// Polls the bus daemon until org.bluez has an owner. A failed call leaves owned at 0 and counts as
// "not yet".
bool MockBluez::waitForName() {
    auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    for (;;) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // An int, not a bool, because sd-bus stores a "b" value as an int.
        int owned = 0;
        int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", "org.bluez");
        if (r >= 0) sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (owned) return true;
        if (std::chrono::steady_clock::now() > deadline || waitpid(mock_, nullptr, WNOHANG) != 0) {
            why_ = "dbusmock did not come up (package python3-dbusmock, run by /usr/bin/python3)";
            return false;
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

// Undoes start() in reverse: the connection and the mock go before the daemon they talk to, and
// the folder goes last. Whatever was not started is skipped.
void MockBluez::stop() {
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
    end(mock_);
    end(daemon_);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!folder_.empty()) {
        // The overload with an error code does not throw on a file system error, which matters as
        // the destructor runs this.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

std::string MockBluez::addAdapter(const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, "org.bluez", "/", "org.bluez.Mock", "AddAdapter", &error, &reply, "ss",
                               name.c_str(), "gnsslink-test");
    expectOk(r, error, "AddAdapter");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // The path is built from the name, not read from the reply, so it is returned even after a
    // failed call.
    return "/org/bluez/" + name;
}

void MockBluez::addDevice(const std::string& adapter, const std::string& address, const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, "org.bluez", "/", "org.bluez.Mock", "AddDevice", &error, &reply, "sss",
                               adapter.c_str(), address.c_str(), name.c_str());
    expectOk(r, error, "AddDevice");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

void MockBluez::addDeviceWithAliasOnly(const std::string& adapter, const std::string& address,
                                       const std::string& alias) {
    const std::string path = devicePath(adapter, address);
    const std::string adapterPath = "/org/bluez/" + adapter;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Uses the generic AddObject, so the properties are exactly those listed. The 3 counts the
    // entries of the dictionary, each a key, a type and a value; the final 0 is an empty method
    // list.
    int r = sd_bus_call_method(bus_, "org.bluez", "/", "org.freedesktop.DBus.Mock", "AddObject", &error, &reply,
                               "ssa{sv}a(ssss)", path.c_str(), "org.bluez.Device1", 3, "Address", "s",
                               address.c_str(), "Alias", "s", alias.c_str(), "Adapter", "o", adapterPath.c_str(), 0);
    expectOk(r, error, "AddObject");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

void MockBluez::removeAdapter(const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus_, "org.bluez", "/", "org.bluez.Mock", "RemoveAdapterWithDevices", &error,
                               nullptr, "s", name.c_str());
    expectOk(r, error, "RemoveAdapterWithDevices");
    sd_bus_error_free(&error);
}

// A failed read returns false but also records a test failure, so it cannot pass unnoticed as a
// cleared flag.
bool MockBluez::adapterFlag(const std::string& adapter, const char* property) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int value = 0;
    int r = sd_bus_get_property_trivial(bus_, "org.bluez", ("/org/bluez/" + adapter).c_str(), "org.bluez.Adapter1",
                                        property, &error, 'b', &value);
    expectOk(r, error, property);
    sd_bus_error_free(&error);
    return value != 0;
}

void MockBluez::setAdapterFlag(const std::string& adapter, const char* property, bool value) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // A "b" argument is passed as an int through the variable arguments.
    int r = sd_bus_set_property(bus_, "org.bluez", ("/org/bluez/" + adapter).c_str(), "org.bluez.Adapter1",
                                property, &error, "b", value ? 1 : 0);
    expectOk(r, error, property);
    sd_bus_error_free(&error);
}

// Counts the entries of the mock's call log for this method, an array of (timestamp, arguments),
// by skipping over each one. A failed call gives 0 and a recorded failure.
int MockBluez::callCount(const std::string& adapter, const char* method) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, "org.bluez", ("/org/bluez/" + adapter).c_str(), "org.freedesktop.DBus.Mock",
                               "GetMethodCalls", &error, &reply, "s", method);
    expectOk(r, error, "GetMethodCalls");
    int count = 0;
    if (r >= 0 && sd_bus_message_enter_container(reply, 'a', "(tav)") >= 0) {
        while (sd_bus_message_skip(reply, "(tav)") > 0) ++count;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return count;
}
