// SPDX-License-Identifier: BSD-2-Clause
// The link between the library and a box: the cable (a pty) or an emulated
// Bluetooth device. A transport delivers the bytes that arrive and carries
// the box's output while someone is there to receive it; otherwise the
// output is lost, as on a real link. What the peer has not taken yet waits
// in the transport, however much it is: the box decides what it queues.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "event_loop.h"
#include "options.h"

struct TransportEvents {
    std::function<void(std::string_view bytes)> received;
    // A new peer: a Bluetooth connection accepted, the cable plugged back in
    // or the pty opened again.
    std::function<void()> connected;
    // The peer took some of the bytes that waited for it.
    std::function<void()> drained;
};

class Transport {
  public:
    virtual ~Transport() = default;

    void setEvents(TransportEvents events) { events_ = std::move(events); }
    virtual void send(std::string_view bytes) = 0;
    // Bytes sent that the peer has not taken yet.
    virtual size_t pending() const = 0;
    // Fault: cuts the current link (the peer sees the connection end).
    virtual void drop() = 0;
    // The box's side of the link changes speed (cable only).
    virtual void setBaudRate(int /*baudRate*/) {}
    // "pty /dev/pts/5" or "bt 001122334455", for the ready line.
    virtual std::string readyText() const = 0;

  protected:
    TransportEvents events_;
};

// nullptr with a message in error when the transport cannot be set up.
std::unique_ptr<Transport> openPtyTransport(EventLoop& loop, const BoxOptions& box,
                                            std::string* error);
std::unique_ptr<Transport> openBtTransport(EventLoop& loop, const BoxOptions& box,
                                           std::string* error);
