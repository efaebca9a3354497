// SPDX-License-Identifier: BSD-2-Clause
// The RFCOMM socket calls of every system: a handle stands for an endpoint
// of the system's backend (or of the tests' factory), and each call reaches
// it through the handle table.
#include "platform/rfcomm_sockets.h"

#include <cstdio>

#include "platform/handle_table.h"
#include "platform/library_mutex.h"
#include "platform/pause_until_readable.h"
#include "platform/send_whole.h"
#include "platform/threads.h"

namespace {

HandleTable<RfcommEndpoint> sockets;
LibraryMutex factoryMutex;
RfcommFactory factory GUARDED_BY(factoryMutex);

}  // namespace

SocketHandle addSocket(std::shared_ptr<RfcommEndpoint> endpoint) { return sockets.add(std::move(endpoint)); }

void setRfcommFactory(RfcommFactory replacement) {
    LibraryLock lock(factoryMutex);
    factory = std::move(replacement);
}

void formatBtAddress(uint64_t btAddress, char out[13]) {
    std::snprintf(out, 13, "%012llX", static_cast<unsigned long long>(btAddress & 0xFFFFFFFFFFFFull));
}

SocketHandle socketCreate() {
    checkpoint();
    RfcommFactory create;
    {
        LibraryLock lock(factoryMutex);
        create = factory;
    }
    std::unique_ptr<RfcommEndpoint> endpoint = create ? create() : createSystemEndpoint();
    if (!endpoint) return kNoSocket;
    return addSocket(std::shared_ptr<RfcommEndpoint>(std::move(endpoint)));
}

bool socketSetReceiveBuffer(SocketHandle socket, int bytes) {
    return sockets.callWith(socket, false, [&](RfcommEndpoint& e) { return e.setReceiveBuffer(bytes); });
}

bool socketConnect(SocketHandle socket, uint64_t btAddress) {
    return sockets.callWith(socket, false, [&](RfcommEndpoint& e) { return e.connect(btAddress); });
}

int socketSend(SocketHandle socket, const char* data, int count) {
    return sockets.callWith(socket, -1, [&](RfcommEndpoint& e) {
        return sendWhole(data, count, [&](const char* rest, int left) { return e.send(rest, left); });
    });
}

SocketReceive socketRecv(SocketHandle socket, char* buffer, int count, int64_t boundMs) {
    return sockets.callWith(socket, SocketReceive{ReceiveStatus::Failed},
                            [&](RfcommEndpoint& e) { return e.recv(buffer, count, boundMs); });
}

bool socketBytesWaiting(SocketHandle socket, int* count) {
    return sockets.callWith(socket, false, [&](RfcommEndpoint& e) { return e.bytesWaiting(count); });
}

// An endpoint that cannot wait for data (a test's) makes a reply pause last
// its whole bound, as the sleep it stands for, and a status line is
// completed byte by byte.
int RfcommEndpoint::waitReadable(int64_t) { return -1; }
int RfcommEndpoint::peek(char*, int) { return -1; }

int socketPeek(SocketHandle socket, char* buffer, int count) {
    return sockets.callWith(socket, -1, [&](RfcommEndpoint& e) { return e.peek(buffer, count); });
}

bool socketWaitReadable(SocketHandle socket, int64_t boundMs) {
    return pauseUntilReadable(boundMs, [&] {
        return sockets.callWith(socket, -1, [&](RfcommEndpoint& e) { return e.waitReadable(boundMs); });
    });
}

void socketClose(SocketHandle socket) {
    if (auto endpoint = sockets.remove(socket)) endpoint->shutdown();
}
