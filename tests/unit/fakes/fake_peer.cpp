// SPDX-License-Identifier: BSD-2-Clause
#include "fakes/fake_peer.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/rfcomm.h"
#include "platform/test_support.h"

// Rules keep the order in which they were added, and receive() stops at the first that matches. A
// second rule for the same command is therefore never reached, and a catch-all from replyToAll()
// must be added after the specific ones.
void FakePeer::replyTo(const std::string& command, const std::string& reply, int64_t delayMs) {
    std::lock_guard lock(mutex_);
    rules_.push_back({command, reply, delayMs});
}

void FakePeer::replyToAll(const std::string& reply, int64_t delayMs) { replyTo("", reply, delayMs); }

void FakePeer::deliver(const std::string& bytes, int64_t atMs) {
    std::lock_guard lock(mutex_);
    schedule(bytes, atMs < 0 ? nowMs() : atMs, 0);
}

// deliverSpread("abc", 100, 10) brings a at 100, b at 110 and c at 120. Unlike deliver(), a
// negative atMs is not turned into the present instant.
void FakePeer::deliverSpread(const std::string& bytes, int64_t atMs, int64_t stepMs) {
    std::lock_guard lock(mutex_);
    schedule(bytes, atMs, stepMs);
}

// The caller must hold mutex_; it is not recursive, so locking it again here would deadlock.
void FakePeer::schedule(const std::string& bytes, int64_t at, int64_t step) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        Byte byte{at + int64_t(i) * step, bytes[i]};
        // upper_bound places a byte behind those already due at the same instant, so a text with
        // step 0 keeps its byte order and two replies due together do not mix. The queue stays
        // sorted, which waiting(), take() and nextArrival() rely on.
        auto position = std::upper_bound(incoming_.begin(), incoming_.end(), byte.at,
                                         [](int64_t t, const Byte& b) { return t < b.at; });
        incoming_.insert(position, byte);
    }
}

void FakePeer::receive(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        sends_.push_back(text);
        sendTimes_.push_back(nowMs());
        // The text is already recorded here, so a silent peer or a wrong line speed suppresses
        // only the reply, not the entry in sends().
        if (!silent && (answerBaud == 0 || answerBaud == currentBaud)) {
            for (const Rule& rule : rules_) {
                if (rule.command.empty() || rule.command == text) {
                    schedule(rule.reply, nowMs() + rule.delayMs, 0);
                    break;
                }
            }
        }
    }
    // Runs after the lock is released, so the callback may call deliver(), sends() or other
    // locking members of this peer.
    if (onReceive) onReceive(text);
}

// acceptBytes counts down to 0, which refuses everything, while -1 means no limit. With
// bytesPerSend 4 and acceptBytes 10, sends of 6 bytes take 4, 4 and 2, then fail; the first three
// count as partial.
int FakePeer::takenBySend(int count) {
    if (failWrites || acceptBytes == 0) return -1;
    int taken = bytesPerSend > 0 && bytesPerSend < count ? bytesPerSend : count;
    if (acceptBytes > 0 && taken > acceptBytes) taken = acceptBytes;
    if (acceptBytes > 0) acceptBytes -= taken;
    if (taken < count) ++partialSends;
    return taken;
}

std::string FakePeer::sent() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& s : sends_) all += s;
    return all;
}

std::vector<std::string> FakePeer::sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
}

int FakePeer::sendCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sends_.size());
}

std::vector<int64_t> FakePeer::sendTimes() const {
    std::lock_guard lock(mutex_);
    return sendTimes_;
}

int FakePeer::waiting() const {
    std::lock_guard lock(mutex_);
    // Sorted by time: the arrived bytes are those before the first later one.
    auto later = std::upper_bound(incoming_.begin(), incoming_.end(), nowMs(),
                                  [](int64_t t, const Byte& b) { return t < b.at; });
    return static_cast<int>(later - incoming_.begin());
}

int64_t FakePeer::nextArrival() const {
    std::lock_guard lock(mutex_);
    return incoming_.empty() ? -1 : incoming_.front().at;
}

// A deadline of 0 or more overrides wait and applies to each byte; without one, wait covers only
// the first. With bytes due at 10, 10 and 20 and the clock at 0, wait returns the two at 10, while
// a deadline of 20 returns all three and leaves the clock at 20. An empty queue returns at once
// without moving the clock.
std::string FakePeer::take(int count, bool wait, int64_t deadlineMs) {
    std::lock_guard lock(mutex_);
    std::string taken;
    while (static_cast<int>(taken.size()) < count && !incoming_.empty()) {
        const Byte& next = incoming_.front();
        if (next.at > nowMs()) {
            // Only wait for the first byte, or within a deadline.
            bool canWait = deadlineMs >= 0 ? next.at <= deadlineMs : (wait && taken.empty());
            if (!canWait) break;
            advanceVirtualClock(next.at - nowMs());
        }
        taken += next.value;
        incoming_.pop_front();
    }
    return taken;
}

void FakePeer::purgeArrived() {
    std::lock_guard lock(mutex_);
    int64_t now = nowMs();
    while (!incoming_.empty() && incoming_.front().at <= now) incoming_.pop_front();
}

// --- serial ---

bool FakeSerialDevice::getSettings(SerialSettings* settings) {
    *settings = lastSettings;
    return true;
}

bool FakeSerialDevice::applySettings(const SerialSettings& settings) {
    lastSettings = settings;
    appliedBauds.push_back(settings.baudRate);
    // The peer compares this speed with answerBaud when it decides whether to reply.
    peer_->currentBaud = settings.baudRate;
    return true;
}

bool FakeSerialDevice::setTimeouts(const SerialTimeouts& t) {
    timeouts = t;
    return true;
}

namespace {

// A wait for data on the virtual clock: to the peer's next arrival when it
// comes within the bound, else the whole bound.
int waitForArrival(const FakePeer& peer, int64_t boundMs) {
    const int64_t now = nowMs();
    const int64_t next = peer.nextArrival();
    if (next >= 0 && next <= now + boundMs) {
        // A byte that has already arrived gives a negative difference; max keeps the clock from
        // being moved back.
        advanceVirtualClock(std::max<int64_t>(next - now, 0));
        return 1;
    }
    advanceVirtualClock(boundMs);
    return 0;
}

}  // namespace

int FakeSerialDevice::read(char* buffer, int count) {
    if (shut_) return -1;
    ++reads;
    // The time allowed grows with the size asked for: a constant of 500 and a multiplier of 2 give
    // 520 ms for 10 bytes.
    int64_t deadline = nowMs() + timeouts.readTotalConstant + int64_t(timeouts.readTotalMultiplier) * count;
    std::string got = peer_->take(count, false, deadline);
    // A short read uses up its whole timeout, even when some bytes came early; a full one ends at
    // the arrival of its last byte.
    if (static_cast<int>(got.size()) < count && nowMs() < deadline) {
        advanceVirtualClock(deadline - nowMs());
    }
    if (got.empty()) ++emptyReads;
    std::copy(got.begin(), got.end(), buffer);
    return static_cast<int>(got.size());
}

int FakeSerialDevice::waitReadable(int64_t boundMs) {
    if (shut_ || peer_->hungUp) return -1;
    return waitForArrival(*peer_, boundMs);
}

// With neither wait nor deadline, take() hands over only what has arrived and leaves the clock
// alone.
int FakeSerialDevice::readWaiting(char* buffer, int count) {
    if (shut_) return -1;
    std::string got = peer_->take(count, false);
    std::copy(got.begin(), got.end(), buffer);
    return static_cast<int>(got.size());
}

int FakeSerialDevice::write(const char* data, int count) {
    if (shut_) return -1;
    int taken = peer_->takenBySend(count);
    if (taken < 0) return -1;
    // Only the accepted part reaches the peer, as a text of its own. With bytesPerSend 2, "AT\r\n"
    // arrives as "AT" and then "\r\n", so a rule for the full command does not match.
    peer_->receive(std::string(data, static_cast<size_t>(taken)));
    return taken;
}

bool FakeSerialDevice::purgeReceive() {
    ++purges;
    peer_->purgeArrived();
    return true;
}

// Each opening makes a new device on the same peer, so its rules, records and pending bytes carry
// over. The device pointer does not own what it points to.
FakeSerialPort::FakeSerialPort() {
    setSerialOpener([this](const char*) -> std::unique_ptr<SerialDevice> {
        if (refuseOpen) return nullptr;
        auto created = std::make_unique<FakeSerialDevice>(peer);
        device = created.get();
        return created;
    });
}

// The opener captures this object, so it must be removed before the object goes.
FakeSerialPort::~FakeSerialPort() { setSerialOpener(nullptr); }

SerialHandle FakeSerialPort::open() { return serialOpen("COM1:"); }

// --- RFCOMM ---

bool FakeRfcommEndpoint::setReceiveBuffer(int bytes) {
    receiveBuffer = bytes;
    return !shut_;
}

bool FakeRfcommEndpoint::connect(uint64_t btAddress) {
    ++radio_->connects;
    auto it = radio_->devices_.find(btAddress);
    // A failed attempt is counted in connects but takes no virtual time, since the delay is
    // applied only after this check.
    if (shut_ || it == radio_->devices_.end()) return false;
    advanceVirtualClock(radio_->connectDelay_[btAddress]);
    peer_ = it->second;
    peer_->closed = false;
    return true;
}

int FakeRfcommEndpoint::send(const char* data, int count) {
    if (shut_ || !peer_ || peer_->closed) return -1;
    int taken = peer_->takenBySend(count);
    if (taken < 0) return -1;
    peer_->receive(std::string(data, static_cast<size_t>(taken)));
    return taken;
}

SocketReceive FakeRfcommEndpoint::recv(char* buffer, int count, int64_t boundMs) {
    recvSizes.push_back(count);
    recvBounds.push_back(boundMs);
    // With failReadsAfter at 2, two receives work and the third sets failReads, which then stays
    // set. The counter ends at -1, which switches this step off.
    if (peer_ && peer_->failReadsAfter >= 0 && peer_->failReadsAfter-- == 0) peer_->failReads = true;
    if (shut_ || !peer_ || peer_->failReads) return {ReceiveStatus::Failed};
    std::string got = peer_->take(count, boundMs < 0);
    if (got.empty() && boundMs >= 0) {
        // The first byte within the bound, then what has arrived with it.
        const int64_t deadline = nowMs() + boundMs;
        // Asking for one byte first keeps the deadline from collecting later ones. With bytes at
        // 10, 10 and 50 and a bound of 100 from 0, this returns two bytes at 10.
        got = peer_->take(1, false, deadline);
        if (!got.empty()) got += peer_->take(count - 1, false);
        // A closed peer still hands over bytes due within the bound; once there are none, it
        // reports the close without spending the bound.
        if (got.empty() && !peer_->closed) {
            advanceVirtualClock(deadline - nowMs());
            return {ReceiveStatus::TimedOut};
        }
    }
    // Failed: it would block for ever.
    if (got.empty()) return {peer_->closed ? ReceiveStatus::PeerClosed : ReceiveStatus::Failed};
    std::copy(got.begin(), got.end(), buffer);
    return {ReceiveStatus::Received, static_cast<int>(got.size())};
}

bool FakeRfcommEndpoint::bytesWaiting(int* count) {
    if (shut_ || !peer_) return false;
    *count = peer_->waiting() + peer_->phantomWaiting;
    return true;
}

int FakeRfcommEndpoint::waitReadable(int64_t boundMs) {
    if (shut_ || !peer_ || peer_->failReads || peer_->closed) return -1;
    return waitForArrival(*peer_, boundMs);
}

FakeRadio::FakeRadio() {
    setRfcommFactory([this]() -> std::unique_ptr<RfcommEndpoint> {
        if (refuseCreate) return nullptr;
        ++created;
        auto endpoint = std::make_unique<FakeRfcommEndpoint>(this);
        endpoints.push_back(endpoint.get());
        return endpoint;
    });
}

FakeRadio::~FakeRadio() { setRfcommFactory(nullptr); }

// Adding an address again replaces its peer for later connections; an endpoint already connected
// keeps the old one.
std::shared_ptr<FakePeer> FakeRadio::addDevice(uint64_t address, int64_t connectDelayMs) {
    auto peer = std::make_shared<FakePeer>();
    devices_[address] = peer;
    connectDelay_[address] = connectDelayMs;
    return peer;
}

// Throws std::out_of_range for an address that was not added.
std::shared_ptr<FakePeer> FakeRadio::device(uint64_t address) { return devices_.at(address); }

// Add the device first, because connect() refuses an unknown address. The clock advances by its
// connect delay.
SocketHandle FakeRadio::connectedSocket(uint64_t address) {
    SocketHandle socket = socketCreate();
    socketConnect(socket, address);
    return socket;
}
