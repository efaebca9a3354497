// SPDX-License-Identifier: BSD-2-Clause
#include "box.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "event_log.h"

namespace {

ReceiverSetup setupFor(const BoxOptions& o) {
    return ReceiverSetup{o.latitude,       o.longitude,     o.height,
                         o.satellites,     o.fixQuality,    o.rtkFloatAfterS,
                         o.rtkLostAfterS,  o.rtkFixedAfterS};
}

std::string upper(std::string_view text) {
    std::string out;
    for (char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// How long bytes that may begin a box command wait on the modem channel
// for the rest of it before they go to the modem after all (box ms).
constexpr double kHeldBytesMs = 100;

// While this much of the modem's output waits for the library, the modem
// reads no more from its caster (its TCP window closes instead).
constexpr size_t kModemLineBacklogBytes = 4 * 1024;
// The receiver's port buffer towards the link: a log that does not fit is
// dropped whole.
constexpr size_t kReceiverPortBufferBytes = 64 * 1024;

// The answers to the channel commands: the extended box names the device,
// the older nine-field box the modem's maker.
std::string_view modemOnReply(const BoxOptions& o) {
    return o.statusForm == StatusForm::Extended ? "Device  ON\r\n" : "Wavecom ON\r\n";
}
std::string_view modemOffReply(const BoxOptions& o) {
    return o.statusForm == StatusForm::Extended ? "Device  OFF\r\n" : "Wavecom OFF\r\n";
}

ModemSetup modemSetupFor(const BoxOptions& o) {
    return ModemSetup{o.name,          o.modemVersion, o.signalQuality,
                      o.modemSilentAt, o.urcLines,     o.urcEvery};
}

// "$STATUS,ON,n": the period in seconds, 0 when the text is not of that form.
int statusOnPeriod(std::string_view command) {
    constexpr std::string_view kPrefix = "$STATUS,ON,";
    if (command.substr(0, kPrefix.size()) != kPrefix) return 0;
    const std::string digits(command.substr(kPrefix.size()));
    char* end = nullptr;
    const long period = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || period < 1 || period > 3600) return 0;
    return static_cast<int>(period);
}

}  // namespace

Box::Box(EventLoop& loop, const BoxOptions& options, std::unique_ptr<Transport> link,
         std::unique_ptr<ByteRecord> com2Record)
    : loop_(loop),
      options_(options),
      link_(std::move(link)),
      receiver_(
          loop, setupFor(options),
          [this](ReceiverPort port, std::string_view text) { receiverOutput(port, text); },
          [this](ReceiverPort port, int baudRate) { receiverRateChanged(port, baudRate); }),
      com2Record_(std::move(com2Record)) {
    if (options.modemVersion != ModemVersion::None) {
        modem_ = std::make_unique<Modem>(
            loop, modemSetupFor(options), [this](std::string_view bytes) { modemOutput(bytes); },
            [this] { return modemLineReady(); });
    }
    link_->setEvents(TransportEvents{[this](std::string_view bytes) { linkReceived(bytes); },
                                     [this] { linkConnected(); },
                                     [this] {
                                         if (modem_) modem_->lineReadyChanged();
                                     }});
}

Box::~Box() {
    loop_.cancel(streamLossTimer_);
    loop_.cancel(statusTimer_);
    loop_.cancel(heldBytesTimer_);
    for (TimerId id : delayedLines_) loop_.cancel(id);
}

std::string Box::readyLine() const {
    return "box " + options_.name + " ready " + link_->readyText();
}

std::string Box::statusLine() const {
    const size_t count = options_.statusForm == StatusForm::Nine ? 9 : options_.statusFields.size();
    std::string line = "STATUS";
    for (size_t i = 0; i < count; ++i) line += "," + options_.statusFields[i];
    return line + "\r\n";
}

void Box::linkConnected() {
    sentOnConnection_ = 0;
    linkDropped_ = false;
    // A new peer starts on the receiver; the modem keeps what it has open.
    switchChannel(Channel::Receiver);
}

void Box::linkReceived(std::string_view bytes) {
    if (options_.silent) return;
    while (!bytes.empty()) {
        const size_t used =
            channel_ == Channel::Modem ? modemChannelInput(bytes) : receiverChannelInput(bytes);
        bytes.remove_prefix(used);
    }
}

size_t Box::modemChannelInput(std::string_view bytes) {
    static constexpr const char* kCommandNames[] = {"$VRS-", "$VRS+9", "$VRS+"};
    loop_.cancel(heldBytesTimer_);
    heldBytesTimer_ = kNoTimer;
    const size_t used = modemChannelCommands_.scan(
        bytes, [this](std::string_view plain) { modem_->lineInput(plain); },
        [this](size_t which) {
            logEvent("box %s: < %s", options_.name.c_str(), kCommandNames[which]);
            if (which == 0) {
                sendToLink(modemOffReply(options_));
                switchChannel(Channel::Receiver);
            } else {
                sendToLink(modemOnReply(options_));
            }
            return channel_ != Channel::Modem;
        });
    if (channel_ == Channel::Modem && modemChannelCommands_.holding()) {
        heldBytesTimer_ = loop_.after(kHeldBytesMs, [this] {
            heldBytesTimer_ = kNoTimer;
            modem_->lineInput(modemChannelCommands_.takeHeld());
        });
    }
    return used;
}

size_t Box::receiverChannelInput(std::string_view bytes) {
    return lines_.feed(bytes, [this](std::string_view line, bool overlong) {
        if (overlong) {
            logEvent("box %s: overlong line", options_.name.c_str());
            sendToLink(kInvalidCommandReply);
            return false;
        }
        logEvent("box %s: < %.*s", options_.name.c_str(), static_cast<int>(line.size()),
                 line.data());
        if (options_.replyDelayMs <= 0) {
            handleLine(line);
            // After "$VRS+" the rest of the bytes are the modem's.
            return channel_ != Channel::Receiver;
        }
        // Equal delays keep the lines in their order (timers of one deadline
        // fire in the order they were set).
        auto id = std::make_shared<TimerId>(kNoTimer);
        *id = loop_.after(options_.replyDelayMs, [this, id, text = std::string(line)] {
            delayedLines_.erase(*id);
            handleLine(text);
        });
        delayedLines_.insert(*id);
        return false;
    });
}

void Box::handleLine(std::string_view line) {
    if (!boxCommand(line)) receiver_.command(ReceiverPort::Com1, line);
}

bool Box::boxCommand(std::string_view line) {
    if (line.empty() || line[0] != '$') return false;
    const std::string command = upper(line);
    if (command == "$STATUS,OFF") {
        stopStatusLines();
        sendToLink(kOkReply);
    } else if (const int period = statusOnPeriod(command)) {
        startStatusLines(period);
        sendToLink(kOkReply);
    } else if (command == "$VRS+9" || command == "$VRS+") {
        if (!modem_) {
            sendToLink(kInvalidCommandReply);
            return true;
        }
        sendToLink(modemOnReply(options_));
        switchChannel(Channel::Modem);
    } else if (command == "$VRS-") {
        sendToLink(modem_ ? modemOffReply(options_) : kInvalidCommandReply);
    } else if (command == "$GPS_OFF" || command.starts_with("$SETCH ") ||
               command.starts_with("$SETMODE ")) {
        // Accepted without an answer, as the box does.
    } else {
        sendToLink(kInvalidCommandReply);
    }
    return true;
}

void Box::startStatusLines(int periodS) {
    stopStatusLines();
    statusTimer_ = loop_.after(periodS * 1000.0, [this, periodS] {
        statusTimer_ = kNoTimer;
        startStatusLines(periodS);
        // The link belongs to the modem while it is switched there.
        if (channel_ == Channel::Receiver) sendFromReceiverSide(statusLine());
    });
}

void Box::stopStatusLines() {
    loop_.cancel(statusTimer_);
    statusTimer_ = kNoTimer;
}

void Box::switchChannel(Channel channel) {
    if (channel != channel_) {
        logEvent("box %s: link to the %s", options_.name.c_str(),
                 channel == Channel::Modem ? "modem" : "receiver");
        armStreamLoss(channel == Channel::Receiver && modem_ && modem_->dataMode());
    }
    channel_ = channel;
    lines_.reset();
    modemChannelCommands_.reset();
    loop_.cancel(heldBytesTimer_);
    heldBytesTimer_ = kNoTimer;
    if (modem_) modem_->lineReadyChanged();
}

void Box::armStreamLoss(bool streamHandedOver) {
    loop_.cancel(streamLossTimer_);
    streamLossTimer_ = kNoTimer;
    if (!streamHandedOver || options_.streamLossAfterS < 0) return;
    if (options_.streamLossTimes > 0 && streamLosses_ >= options_.streamLossTimes) return;
    streamLossTimer_ = loop_.after(options_.streamLossAfterS * 1000, [this] {
        streamLossTimer_ = kNoTimer;
        ++streamLosses_;
        if (options_.networkLossS > 0) {
            logEvent("box %s: the modem loses its network", options_.name.c_str());
            modem_->loseNetwork(options_.networkLossS * 1000);
        } else {
            logEvent("box %s: the modem loses its connection", options_.name.c_str());
            modem_->loseConnection();
        }
    });
}

void Box::receiverOutput(ReceiverPort port, std::string_view text) {
    if (port == ReceiverPort::Com1) {
        if (channel_ == Channel::Receiver) sendFromReceiverSide(text);
    } else if (port == ReceiverPort::Com2) {
        // COM2 is wired to the modem while the link is not; COM3 leads nowhere.
        if (modem_ && channel_ == Channel::Receiver) modem_->lineInput(text);
    }
}

void Box::sendFromReceiverSide(std::string_view text) {
    if (link_->pending() + text.size() > kReceiverPortBufferBytes) {
        const auto lines = static_cast<long long>(std::count(text.begin(), text.end(), '\n'));
        droppedLines_ += std::max(lines, 1LL);
        logEvent("box %s: receiver's port buffer full: %lld lines dropped so far",
                 options_.name.c_str(), droppedLines_);
        return;
    }
    sendToLink(text);
}

bool Box::modemLineReady() const {
    // COM2 takes what comes at once; the link only what the library reads.
    return channel_ == Channel::Receiver || link_->pending() < kModemLineBacklogBytes;
}

void Box::modemOutput(std::string_view bytes) {
    if (channel_ == Channel::Modem) {
        sendToLink(bytes);
        return;
    }
    if (com2Record_) com2Record_->write(bytes);
    receiver_.received(ReceiverPort::Com2, bytes);
}

void Box::receiverRateChanged(ReceiverPort port, int baudRate) {
    if (port == ReceiverPort::Com1) link_->setBaudRate(baudRate);
}

void Box::sendToLink(std::string_view text) {
    if (options_.silent) return;
    // One drop per connection: until the next one the transport loses the
    // output by itself.
    const bool dropArmed = !linkDropped_ && options_.dropAfterBytes >= 0 &&
                           (options_.dropTimes == 0 || dropsDone_ < options_.dropTimes);
    if (dropArmed &&
        sentOnConnection_ + static_cast<long long>(text.size()) >= options_.dropAfterBytes) {
        const auto rest = static_cast<size_t>(options_.dropAfterBytes - sentOnConnection_);
        link_->send(text.substr(0, rest));
        sentOnConnection_ = options_.dropAfterBytes;
        ++dropsDone_;
        linkDropped_ = true;
        logEvent("box %s: drop after %lld bytes", options_.name.c_str(), options_.dropAfterBytes);
        link_->drop();
        return;
    }
    sentOnConnection_ += static_cast<long long>(text.size());
    link_->send(text);
}
