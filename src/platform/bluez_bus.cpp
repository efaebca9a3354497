// SPDX-License-Identifier: BSD-2-Clause
#include "platform/bluez_bus.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bluez_util.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/worker_wait.h"

namespace {

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
// Library milliseconds a call may take; bluetoothd answers at once when it
// runs, so this bounds only a bus or daemon that has stopped answering.
constexpr int64_t kCallMs = 5000;
constexpr uint64_t kUsecPerMs = 1000;

// Lives on the stack of call() and is filled by onReply, which sd-bus runs from inside
// sd_bus_process on the same thread, so it needs no lock. The call's slot must be gone before this
// goes out of scope.
struct PendingCall {
    bool done = false;
    sd_bus_message* reply = nullptr;
};

// Called by sd-bus's C code; it throws nothing.
int onReply(sd_bus_message* message, void* data, sd_bus_error*) noexcept {
    auto* pending = static_cast<PendingCall*>(data);
    pending->done = true;
    // sd-bus drops its own reference after the callback, so the reply needs one more to outlive
    // it. call() then releases it or hands it to its caller.
    pending->reply = sd_bus_message_ref(message);
    return 0;
}

// sd_bus_get_timeout gives an absolute time in microseconds of CLOCK_MONOTONIC, so the current
// time must come from that same clock.
uint64_t monotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// Waits in a poll on the bus descriptor, at most until the bus's own next
// time-out; a stop request ends it unless it is a clean-up. false when the
// poll failed or was ended.
bool waitForBus(sd_bus* bus, bool cleanUp) {
    int fd = sd_bus_get_fd(bus);
    int events = sd_bus_get_events(bus);
    if (fd < 0 || events < 0) return false;
    // UINT64_MAX stands for no time-out at all; waitMs then stays -1, which poll takes as waiting
    // without limit.
    uint64_t until = UINT64_MAX;
    if (sd_bus_get_timeout(bus, &until) < 0) return false;
    int64_t waitMs = -1;
    if (until != UINT64_MAX) {
        uint64_t now = monotonicUsec();
        // Rounded up to whole milliseconds: 1500 microseconds left become (1500 + 999) / 1000 = 2
        // ms. Rounding down would end the poll too early and make call() spin through waits of 0
        // ms until the time-out is due. A time already past gives 0.
        waitMs = until > now ? static_cast<int64_t>((until - now + kUsecPerMs - 1) / kUsecPerMs) : 0;
    }
    // A clean-up polls the descriptor directly, because pollWithWakeups would return early on the
    // stop request that often causes the clean-up.
    if (cleanUp) {
        pollfd entry{fd, static_cast<short>(events), 0};
        int ready = poll(&entry, 1, waitMs > INT32_MAX ? INT32_MAX : static_cast<int>(waitMs));
        // An interrupted poll is no failure: call() processes the bus again and the next wait is
        // worked out afresh.
        return ready >= 0 || errno == EINTR;
    }
    // A result of 0, the time running out, also counts as success, since sd_bus_process must then
    // run to deliver the expired call.
    return pollWithWakeups(fd, static_cast<short>(events), -1, waitMs) >= 0;
}

bool isAbsentService(const sd_bus_error* error) {
    // Either name means that nobody owns org.bluez, which gets a plainer message than other
    // errors.
    return sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

// Reads a string or object path held by the variant at the read position
// into text; skips a variant of any other type.
int readTextVariant(sd_bus_message* m, std::string* text, bool* found) {
    char type = 0;
    const char* contents = nullptr;
    // Peeking leaves the read position alone and gives the signature inside the variant, which
    // decides between reading and skipping. Both ways end just past the variant, so the caller can
    // leave its dictionary entry.
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) return r;
    if (type != SD_BUS_TYPE_VARIANT || !contents || (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0)) {
        return sd_bus_message_skip(m, "v");
    }
    const char* value = nullptr;
    // value points into the message, so the text is copied before the message is released.
    r = sd_bus_message_read(m, "v", contents, &value);
    if (r < 0) return r;
    *text = value ? value : "";
    *found = true;
    return 0;
}

// The properties (a{sv}) of an org.bluez.Device1 interface.
int readDevice(sd_bus_message* m, BluezDevice* device, bool* valid) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) return r;
    std::string address, name, alias;
    bool hasAddress = false, hasName = false, hasAlias = false, hasAdapter = false;
    // Entering gives 1 for another property, 0 at the end of the array and a negative number for
    // an error. The loop ends on the last two, and the check after it tells them apart.
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        if (std::strcmp(key, "Address") == 0) {
            r = readTextVariant(m, &address, &hasAddress);
        } else if (std::strcmp(key, "Name") == 0) {
            r = readTextVariant(m, &name, &hasName);
        } else if (std::strcmp(key, "Alias") == 0) {
            r = readTextVariant(m, &alias, &hasAlias);
        } else if (std::strcmp(key, "Adapter") == 0) {
            r = readTextVariant(m, &device->adapter, &hasAdapter);
        } else {
            // Unwanted values must be consumed too: sd-bus refuses to leave a container that still
            // has unread contents.
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    *valid = hasAddress && hasAdapter && parseBtAddressText(address, &device->address);
    // Name wins over Alias, and an empty text counts as missing. With neither, hasName stays
    // false.
    if (hasName && !name.empty()) {
        device->hasName = true;
        device->name = name;
    } else if (hasAlias && !alias.empty()) {
        device->hasName = true;
        device->name = alias;
    }
    // A device without a usable address or adapter is no parse error: valid is false, the reading
    // goes on and the caller drops only that device.
    return sd_bus_message_exit_container(m);
}

// The reply of GetManagedObjects: a{oa{sa{sv}}}.
int readManagedObjects(sd_bus_message* m, BluezObjects* objects) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
    if (r < 0) return r;
    // One round per object. An object at /org/bluez/hci0 with the Adapter1 interface adds its path
    // to adapters; one with Device1 adds a device; other interfaces are skipped whole.
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if ((r = sd_bus_message_read(m, "o", &path)) < 0) return r;
        if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}")) < 0) return r;
        while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
            const char* interface = nullptr;
            if ((r = sd_bus_message_read(m, "s", &interface)) < 0) return r;
            if (std::strcmp(interface, kAdapterInterface) == 0) {
                objects->adapters.emplace_back(path);
                r = sd_bus_message_skip(m, "a{sv}");
            } else if (std::strcmp(interface, kDeviceInterface) == 0) {
                BluezDevice device;
                bool valid = false;
                r = readDevice(m, &device, &valid);
                if (r >= 0 && valid) objects->devices.push_back(std::move(device));
            } else {
                r = sd_bus_message_skip(m, "a{sv}");
            }
            if (r < 0) return r;
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        }
        if (r < 0) return r;
        // Two containers end here, innermost first: the object's array of interfaces, then its
        // dictionary entry.
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    // Sorting makes the choice of default adapter independent of the order on the bus:
    // /org/bluez/hci0 comes before /org/bluez/hci1.
    std::sort(objects->adapters.begin(), objects->adapters.end());
    return sd_bus_message_exit_container(m);
}

}  // namespace

BluezBus::~BluezBus() {
    if (bus_) sd_bus_close_unref(bus_);
}

// Takes an error number of either sign, as sd-bus returns them negative; 0 leaves the text without
// a cause. The result is false so that callers can return it directly.
bool BluezBus::fail(const std::string& what, int code) {
    error_ = code ? what + ": " + std::strerror(code < 0 ? -code : code) : what;
    return false;
}

bool BluezBus::open() {
    int r = sd_bus_open_system(&bus_);
    if (r < 0) {
        // Keeps the destructor from closing a connection that was never made.
        bus_ = nullptr;
        return fail("no system D-Bus", r);
    }
    return true;
}

bool BluezBus::call(sd_bus_message* message, sd_bus_message** reply, bool cleanUp) {
    PendingCall pending;
    sd_bus_slot* slot = nullptr;
    sd_bus_message_set_auto_start(message, 0);  // waiting for BlueZ never starts it
    // At least 1, because sd-bus takes a time-out of 0 as a request for its own default, not as no
    // wait.
    uint64_t timeoutUsec = static_cast<uint64_t>(std::max<int64_t>(realMsFor(kCallMs), 1)) * kUsecPerMs;
    int r = sd_bus_call_async(bus_, &slot, message, onReply, &pending, timeoutUsec);
    // sd-bus holds its own reference to a message it has queued, so ours goes at once, whether or
    // not the sending worked.
    sd_bus_message_unref(message);
    if (r < 0) return fail("cannot send to the system D-Bus", r);
    bool ended = false;
    // sd_bus_process runs onReply when the reply or the time-out arrives. A positive result means
    // that it did some work and may have more, so the loop waits only after a 0.
    while (!pending.done && !ended) {
        r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            ended = true;
            fail("the system D-Bus connection failed", r);
        } else if (r == 0 && !pending.done && !waitForBus(bus_, cleanUp)) {
            ended = true;
            fail(stopRequested() ? "ended by a stop request" : "waiting for the system D-Bus failed", 0);
        }
    }
    sd_bus_slot_unref(slot);  // cancels the call when no reply came
    // The loop has already set the error text. The slot had to be released first, or a late reply
    // could write to pending after this return.
    if (!pending.done) return false;
    const sd_bus_error* error = sd_bus_message_get_error(pending.reply);
    // A call that timed out also ends up here, as sd-bus delivers the time-out as an error reply.
    if (error) {
        if (isAbsentService(error)) {
            fail("BlueZ is not running (no org.bluez on the system D-Bus)", 0);
        } else {
            fail(std::string("BlueZ: ") + (error->message ? error->message : error->name), 0);
        }
        // error points into the reply, so the reply is released only after fail() has copied the
        // text.
        sd_bus_message_unref(pending.reply);
        return false;
    }
    *reply = pending.reply;
    return true;
}

bool BluezBus::listObjects(BluezObjects* objects) {
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &message, kService, "/", "org.freedesktop.DBus.ObjectManager",
                                           "GetManagedObjects");
    if (r < 0) return fail("cannot make a D-Bus call", r);
    sd_bus_message* reply = nullptr;
    if (!call(message, &reply, false)) return false;
    *objects = BluezObjects{};
    // On a parse failure objects may hold part of the list, so it counts only when this method
    // returns true.
    r = readManagedObjects(reply, objects);
    sd_bus_message_unref(reply);
    return r >= 0 || fail("BlueZ sent an object list that does not parse", r);
}

bool BluezBus::callWithoutReply(sd_bus_message* message, int built, bool cleanUp) {
    // The message may be null (it could not be made) or half built (appending failed);
    // sd_bus_message_unref takes both. The builders can therefore pass their result on without
    // checking it.
    if (built < 0) {
        sd_bus_message_unref(message);
        return fail("cannot make a D-Bus call", built);
    }
    sd_bus_message* reply = nullptr;
    if (!call(message, &reply, cleanUp)) return false;
    sd_bus_message_unref(reply);
    return true;
}

bool BluezBus::callAdapter(const std::string& adapter, const char* method, bool cleanUp) {
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &message, kService, adapter.c_str(), kAdapterInterface, method);
    return callWithoutReply(message, r, cleanUp);
}

bool BluezBus::setPowered(const std::string& adapter, bool on) {
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &message, kService, adapter.c_str(),
                                           "org.freedesktop.DBus.Properties", "Set");
    // The variant takes two arguments, its type "b" and the value, which sd-bus reads as an int.
    if (r >= 0) r = sd_bus_message_append(message, "ssv", kAdapterInterface, "Powered", "b", on ? 1 : 0);
    return callWithoutReply(message, r, false);
}

bool BluezBus::setClassicDiscoveryFilter(const std::string& adapter) {
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &message, kService, adapter.c_str(), kAdapterInterface,
                                           "SetDiscoveryFilter");
    // The 1 is the number of dictionary entries that follow: a key, the type of its variant and
    // the value.
    if (r >= 0) r = sd_bus_message_append(message, "a{sv}", 1, "Transport", "s", "bredr");
    return callWithoutReply(message, r, false);
}
