// SPDX-License-Identifier: BSD-2-Clause
// Fake receivers for unit tests, on the virtual clock: a serial device and an
// RFCOMM world whose peers answer what the library sends with scripted
// replies delivered at virtual instants, and fail on request.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/test_support.h"

// The far end of one link: what it received, what it will deliver and when.
class FakePeer {
public:
    // Answers every text the library sends that equals command with reply,
    // delayMs after the send.
    void replyTo(const std::string& command, const std::string& reply, int64_t delayMs = 0);
    // Answers every text the library sends.
    void replyToAll(const std::string& reply, int64_t delayMs = 0);
    // Bytes that arrive at the virtual instant atMs (default: now).
    void deliver(const std::string& bytes, int64_t atMs = -1);
    // Bytes that arrive one each stepMs from atMs on.
    void deliverSpread(const std::string& bytes, int64_t atMs, int64_t stepMs);

    // Everything the library sent, and each send on its own.
    std::string sent() const;
    std::vector<std::string> sends() const;
    int sendCount() const;
    // Instants (virtual ms) of the sends.
    std::vector<int64_t> sendTimes() const;

    // Bytes that have arrived by now and wait to be taken.
    int waiting() const;
    // The virtual instant at which the next byte arrives (or arrived), -1
    // when none is to come.
    int64_t nextArrival() const;
    // Takes up to count arrived bytes; when none has arrived and wait is set,
    // moves the clock to the next one. Returns the bytes taken.
    std::string take(int count, bool wait, int64_t deadlineMs = -1);
    // Drops what has arrived by now.
    void purgeArrived();

    // Faults.
    bool failWrites = false;  // every send fails
    bool failReads = false;   // every receive fails (a socket error)
    int failReadsAfter = -1;  // receives that work before failReads sets in (-1: never)
    bool silent = false;      // never answers
    bool closed = false;      // the peer hung up (recv returns 0)
    bool hungUp = false;      // serial: the line reports a hang-up (nothing is read)

    // Bytes that bytesWaiting reports on top of the real ones, although none
    // can be received (a peer that hung up meanwhile).
    int phantomWaiting = 0;
    // At most this many bytes taken by one send or write (0: all), like a
    // kernel whose buffer is nearly full.
    int bytesPerSend = 0;
    // Bytes taken by all sends or writes together before every further one
    // fails (-1: no limit).
    int acceptBytes = -1;
    // Sends or writes that took less than they were given.
    int partialSends = 0;
    // Called with every text the library sends, after it was recorded.
    std::function<void(const std::string&)> onReceive;

    // Line speed the peer listens at (serial only); 0 for any.
    uint32_t answerBaud = 0;
    uint32_t currentBaud = 9600;

    void receive(const std::string& text);  // what the library sent
    // What one send or write of count bytes takes (bytesPerSend, acceptBytes
    // applied), -1 when it fails.
    int takenBySend(int count);

private:
    struct Rule {
        std::string command;  // empty: every text
        std::string reply;
        int64_t delayMs;
    };
    struct Byte {
        int64_t at;
        char value;
    };
    void schedule(const std::string& bytes, int64_t at, int64_t step);

    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::deque<Byte> incoming_;  // sorted by time
    std::vector<std::string> sends_;
    std::vector<int64_t> sendTimes_;
};

// A serial device that talks to a FakePeer and records the settings applied.
class FakeSerialDevice final : public SerialDevice {
public:
    explicit FakeSerialDevice(std::shared_ptr<FakePeer> peer) : peer_(std::move(peer)) {}
    bool getSettings(SerialSettings* settings) override;
    bool applySettings(const SerialSettings& settings) override;
    bool setTimeouts(const SerialTimeouts& timeouts) override;
    int read(char* buffer, int count) override;
    // Moves the clock to the next byte's arrival within the bound, or by
    // the whole bound.
    int waitReadable(int64_t boundMs) override;
    int readWaiting(char* buffer, int count) override;
    int write(const char* data, int count) override;
    bool purgeReceive() override;
    bool lineDown() override { return peer_->hungUp; }
    void shutdown() override { shut_ = true; }

    std::vector<uint32_t> appliedBauds;
    SerialSettings lastSettings;
    SerialTimeouts timeouts;
    int reads = 0;
    int emptyReads = 0;
    int purges = 0;

private:
    std::shared_ptr<FakePeer> peer_;
    bool shut_ = false;
};

// Installs a fake serial port for "COM1:" while it lives.
class FakeSerialPort {
public:
    FakeSerialPort();
    ~FakeSerialPort();
    std::shared_ptr<FakePeer> peer = std::make_shared<FakePeer>();
    FakeSerialDevice* device = nullptr;  // the last one opened
    SerialHandle open();                 // opens "COM1:" through the platform
    bool refuseOpen = false;
};

// An RFCOMM endpoint connected to the FakePeer of an address.
class FakeRfcommEndpoint final : public RfcommEndpoint {
public:
    explicit FakeRfcommEndpoint(class FakeRadio* radio) : radio_(radio) {}
    bool setReceiveBuffer(int bytes) override;
    bool connect(uint64_t btAddress) override;
    int send(const char* data, int count) override;
    SocketReceive recv(char* buffer, int count, int64_t boundMs) override;
    bool bytesWaiting(int* count) override;
    // Moves the clock to the next byte's arrival within the bound, or by
    // the whole bound.
    int waitReadable(int64_t boundMs) override;
    void shutdown() override { shut_ = true; }

    int receiveBuffer = 0;
    std::vector<int> recvSizes;  // sizes asked of each recv
    std::vector<int64_t> recvBounds;  // the bound of each recv

private:
    class FakeRadio* radio_;
    std::shared_ptr<FakePeer> peer_;
    bool shut_ = false;
};

// The radio neighbourhood: installs itself as the RFCOMM backend while it
// lives. Devices are FakePeers by address.
class FakeRadio {
public:
    FakeRadio();
    ~FakeRadio();
    std::shared_ptr<FakePeer> addDevice(uint64_t address, int64_t connectDelayMs = 0);
    std::shared_ptr<FakePeer> device(uint64_t address);
    // Opens a socket connected to the device, through the platform.
    SocketHandle connectedSocket(uint64_t address);

    bool refuseCreate = false;
    int created = 0;
    int connects = 0;
    std::vector<FakeRfcommEndpoint*> endpoints;  // owned by the platform's table

    friend class FakeRfcommEndpoint;

private:
    std::map<uint64_t, std::shared_ptr<FakePeer>> devices_;
    std::map<uint64_t, int64_t> connectDelay_;
};
