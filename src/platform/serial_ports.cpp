// SPDX-License-Identifier: BSD-2-Clause
// The serial calls of every system: a handle stands for an open port of the
// system (or of the tests' opener), and each call reaches it through the
// handle table.
#include "platform/serial.h"
#include "platform/serial_ports.h"

#include "platform/handle_table.h"
#include "platform/library_mutex.h"
#include "platform/pause_until_readable.h"
#include "platform/send_whole.h"
#include "platform/threads.h"

namespace {

HandleTable<SerialDevice> ports;
LibraryMutex openerMutex;
SerialOpener opener GUARDED_BY(openerMutex);

}  // namespace

void setSerialOpener(SerialOpener replacement) {
    LibraryLock lock(openerMutex);
    opener = std::move(replacement);
}

SerialHandle serialOpen(const char* portName) {
    checkpoint();
    SerialOpener open;
    {
        LibraryLock lock(openerMutex);
        open = opener;
    }
    std::unique_ptr<SerialDevice> device = open ? open(portName) : openSystemSerialPort(portName);
    if (!device) return kNoSerial;
    return ports.add(std::shared_ptr<SerialDevice>(std::move(device)));
}

bool serialGetSettings(SerialHandle port, SerialSettings* settings) {
    return ports.callWith(port, false, [&](SerialDevice& d) { return d.getSettings(settings); });
}

bool serialApplySettings(SerialHandle port, const SerialSettings& settings) {
    return ports.callWith(port, false, [&](SerialDevice& d) { return d.applySettings(settings); });
}

bool serialSetTimeouts(SerialHandle port, const SerialTimeouts& timeouts) {
    return ports.callWith(port, false, [&](SerialDevice& d) { return d.setTimeouts(timeouts); });
}

int serialRead(SerialHandle port, char* buffer, int count) {
    return ports.callWith(port, -1, [&](SerialDevice& d) { return d.read(buffer, count); });
}

int serialWrite(SerialHandle port, const char* data, int count) {
    return ports.callWith(port, -1, [&](SerialDevice& d) {
        return sendWhole(data, count, [&](const char* rest, int left) { return d.write(rest, left); });
    });
}

// A port that cannot wait for data (the communications API's, for now)
// makes a reply pause last its whole bound, as the sleep it stands for.
int SerialDevice::waitReadable(int64_t) { return -1; }
int SerialDevice::readWaiting(char*, int) { return -1; }

bool serialWaitReadable(SerialHandle port, int64_t boundMs) {
    return pauseUntilReadable(boundMs, [&] {
        return ports.callWith(port, -1, [&](SerialDevice& d) { return d.waitReadable(boundMs); });
    });
}

int serialReadWaiting(SerialHandle port, char* buffer, int count) {
    return ports.callWith(port, -1, [&](SerialDevice& d) { return d.readWaiting(buffer, count); });
}

bool serialPurgeReceive(SerialHandle port) {
    return ports.callWith(port, false, [&](SerialDevice& d) { return d.purgeReceive(); });
}

bool serialLineDown(SerialHandle port) {
    return ports.callWith(port, false, [&](SerialDevice& d) { return d.lineDown(); });
}

void serialClose(SerialHandle port) {
    if (auto device = ports.remove(port)) device->shutdown();
}
