// SPDX-License-Identifier: BSD-2-Clause
#include "fakes/fake_modem.h"

#include "gsm/modem_connection.h"
#include "platform/clock.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/headless_driver.h"

namespace {

// Plays a receiver and a modem behind one link: each text the peer receives is turned into a reply
// and delivered back after a delay. Two flags decide who is addressed: the receiver, the modem's
// command mode, or the caster behind the modem's data mode. The $VRS texts switch between receiver
// and modem, and the version picks one of two command sets for the modem. State is kept under one
// mutex, while the test's callbacks run outside it. A separate helper runs work inside a headless
// dialog and gathers what it showed.
const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}
bool endsWith(const std::string& text, const std::string& suffix) {
    // The size is compared first because the subtraction below is unsigned and would wrap for a
    // text shorter than the suffix.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// head + quoted value + "\"\r\n", the value free of quotes.
bool quotedCommand(const std::string& text, const std::string& head, std::string* value = nullptr) {
    // The last test matters when the head's own quote also serves as the closing one. AT#APNUN="
    // followed directly by CR LF has 12 characters against a head of 10, and 12 - 10 - 3 would
    // wrap below.
    if (!startsWith(text, head) || !endsWith(text, "\"\r\n") || text.size() < head.size() + 3)
        return false;
    std::string inside = text.substr(head.size(), text.size() - head.size() - 3);
    if (inside.find('"') != std::string::npos) return false;
    // Written on success only, so a command that does not match leaves the caller's value as it
    // was.
    if (value) *value = inside;
    return true;
}

}  // namespace

FakeModem::FakeModem(std::shared_ptr<FakePeer> peer) : peer_(std::move(peer)) {
    peer_->onReceive = [this](const std::string& text) { onText(text); };
}

FakeModem::~FakeModem() {
    // The peer is shared and may outlive this object, and its callback holds a bare this.
    peer_->onReceive = nullptr;
}

// A negative times repeats the reply without end, and a positive one counts down to 0, after which
// the entry stays in the list but is skipped. The earliest added entry that matches wins.
void FakeModem::answer(const std::string& prefix, const std::string& reply, int times) {
    std::lock_guard lock(mutex_);
    overrides_.push_back({prefix, reply, times});
}

void FakeModem::casterSends(const std::string& bytes, int64_t atMs) {
    // A negative time means now.
    peer_->deliver(bytes, atMs < 0 ? nowMs() : atMs);
}

void FakeModem::onText(const std::string& text) {
    // Called before the text is handled and without the lock, so an observer can read the state
    // the text will meet.
    if (observer) observer(text);
    std::function<std::string(const std::string&)> call;
    int64_t extraDelay = 0;
    int64_t delay = 0;
    std::string later;
    std::string reply;
    {
        std::lock_guard lock(mutex_);
        // Taken before handle, which may change both flags: a command that enters data mode still
        // counts as one sent in command mode.
        const bool command = onModem_ && !dataMode_ && text != "$VRS-\r\n";
        reply = handle(text, &call, &extraDelay, &later);
        delay = replyDelayMs;
        if (command && !unsolicited.empty()) {
            // Unsolicited text accompanies an answer but never makes one, so a command met with
            // silence stays silent.
            if (!reply.empty()) reply = withUnsolicited(reply);
            if (!later.empty()) later = unsolicited + later;
        }
    }
    // The callback runs after the lock is released, so it can call this object's getters.
    if (call) reply += call(text);
    if (!reply.empty() || !later.empty()) {
        std::lock_guard lock(mutex_);
        ++answered_;
    }
    int64_t now = nowMs();
    // The time was read after the callback, so the delay counts from when the reply was ready. A
    // later part comes extraDelay after the first.
    if (!reply.empty()) peer_->deliver(reply, now + delay);
    if (!later.empty()) peer_->deliver(later, now + delay + extraDelay);
}

// Puts the unsolicited text before the reply and between its lines, but not after the last. With U
// for that text, "\r\n+CSQ: 9\r\nOK\r\n" becomes U, "\r\n+CSQ: 9\r\n", U, "OK\r\n"; the leading
// empty line gets none of its own.
std::string FakeModem::withUnsolicited(const std::string& reply) const {
    std::string out = unsolicited;
    bool lineHasText = false;
    for (size_t i = 0; i < reply.size(); ++i) {
        out += reply[i];
        if (reply[i] == '\n' && i > 0 && reply[i - 1] == '\r') {
            // A line with text ends here: another line may follow.
            if (lineHasText && i + 1 < reply.size()) out += unsolicited;
            lineHasText = false;
        } else if (reply[i] != '\r') {
            lineHasText = true;
        }
    }
    return out;
}

// Expects mutex_ to be held by the caller. The text is recorded first, then overrides are tried,
// then the state decides. The output parameters are set only where a callback or a delayed part is
// needed.
std::string FakeModem::handle(const std::string& text,
                              std::function<std::string(const std::string&)>* call,
                              int64_t* extraDelay, std::string* later) {
    bool open = text == "$VRS+\r\n" || (extendedBox && text == "$VRS+9\r\n");
    bool close = text == "$VRS-\r\n";
    bool ending = !text.empty() && text[0] == '\x03';
    // The switching texts are in none of the three records. A text starting with \x03 counts as a
    // modem command even in data mode, not as bytes for the caster.
    if (!open && !close) {
        if (!onModem_)
            receiverTexts_.push_back(text);
        else if (dataMode_ && !ending)
            casterReceived_ += text;
        else
            modemCommands_.push_back(text);
    }

    // Overrides come before the switching below, so an overridden $VRS text gets its reply but
    // changes no state.
    for (Override& o : overrides_) {
        if (o.times != 0 && startsWith(text, o.prefix)) {
            if (o.times > 0) --o.times;
            return o.reply;
        }
    }

    if (open) {
        onModem_ = true;
        if (text == "$VRS+\r\n" || namesWavecom) return "Wavecom ON\r\n";
        return "Device  ON\r\n";
    }
    if (close) {
        // dataMode_ is left alone: switching back to the modem later finds it in data mode if it
        // was there before.
        onModem_ = false;
        return extendedBox && !namesWavecom ? "Device  OFF\r\n" : "Wavecom OFF\r\n";
    }
    if (!onModem_) {
        if (receiver) {
            *call = receiver;
            return "";
        }
        return receiverReply;
    }
    if (dataMode_) {
        // Leaves data mode without a reply.
        if (ending) {
            dataMode_ = false;
            return "";
        }
        if (caster) *call = caster;
        return "";
    }
    return modemCommand(text, extraDelay, later);
}

std::string FakeModem::modemCommand(const std::string& text, int64_t* extraDelay,
                                    std::string* later) {
    // These get no answer at all, not even an error.
    if (text.empty() || text[0] == '\x03' || text == "\r\n" || text == "$+\r\n") return "";
    if (text == "ATE0\r\n" || text == "AT+WOPEN=1\r\n" || text == "AT+CGATT=1\r\n") return kOk;
    // kOk starts with CR LF, which also ends the +CSQ line.
    if (text == "AT+CSQ\r\n") return "\r\n+CSQ: " + csqLine + kOk;
    if (startsWith(text, "AT+CGDCONT=1,\"IP\",\"") && endsWith(text, "\",,0,0\r\n")) return kOk;
    if (text == "AT+WOPEN=2\r\n") return "\r\n+WOPEN: 2,\"AT  " + version + ".01\",\"\"\r\n" + kOk;
    // The version reported just above also selects the commands understood from here on.
    if (version == "v03") return atHashCommand(text, extraDelay, later);
    return wipCommand(text);
}

std::string FakeModem::wipCommand(const std::string& text) {
    if (text == "AT+WIPCFG=1\r\n") {
        // Starting a stack that is already running is an error, while stopping it succeeds in
        // either state.
        if (ipStack_) return kError;
        ipStack_ = true;
        return kOk;
    }
    if (text == "AT+WIPCFG=0\r\n") {
        ipStack_ = false;
        return kOk;
    }
    // Everything below needs the stack started first.
    if (!ipStack_) return kError;
    if (text == "AT+WIPBR=1,6\r\n" || text == "AT+WIPBR=4,6,0\r\n") return kOk;
    for (const char* head : {"AT+WIPBR=2,6,11,\"", "AT+WIPBR=2,6,0,\"", "AT+WIPBR=2,6,1,\""}) {
        if (quotedCommand(text, head)) return kOk;
    }
    const std::string create = "at+wipcreate=2,1,\"";
    if (startsWith(text, create) && endsWith(text, "\r\n")) {
        size_t quote = text.find("\",", create.size());
        if (quote == std::string::npos) return kError;
        host_ = text.substr(create.size(), quote - create.size());
        // The 4 covers the quote and comma before the port and the CR LF after it. For host
        // "caster" and port 2101 the quote is at 24 in a text of 32, leaving 32 - 24 - 4 = 4
        // characters.
        port_ = text.substr(quote + 2, text.size() - quote - 4);
        return kOk;
    }
    if (text == "AT+WIPDATA=2,1,1\r\n" || text == "AT+WIPDATA=2,1,2\r\n") {
        dataModeCommand_ = text;
        // From the next text on, what arrives is for the caster, until one starts with \x03.
        dataMode_ = true;
        ++connections_;
        return "CONNECT\r\n";
    }
    return kError;
}

std::string FakeModem::atHashCommand(const std::string& text, int64_t* extraDelay,
                                     std::string* later) {
    if (text == "AT#PPPmode=1\r\n" || text == "AT#GPRSMODE=1\r\n" ||
        text == "AT#CONNECTIONSTOP\r\n")
        return kOk;
    for (const char* head : {"AT#APNSERV=\"", "AT#APNUN=\"", "AT#APNPW=\""}) {
        if (quotedCommand(text, head)) return kOk;
    }
    // The OK comes at once and the activation line only after activationDelayMs more, so a caller
    // has to wait for the second.
    if (text == "AT#CONNECTIONSTART\r\n") {
        *later = "Ok_Info_GprsActivation\r\n";
        *extraDelay = activationDelayMs;
        return kOk;
    }
    if (text == "AT#DLEMODE=1,0\r\n" || text == "AT#DLEMODE=1,1\r\n") {
        // Records the chosen mode without entering it; data mode starts with AT#OTCP=1.
        dataModeCommand_ = text;
        return kOk;
    }
    // A port command fails the first match and so leaves host_ untouched.
    if (quotedCommand(text, "AT#TCPSERV=1,\"", &host_) ||
        quotedCommand(text, "AT#TCPPORT=1,\"", &port_)) {
        return kOk;
    }
    if (text == "AT#OTCP=1\r\n") {
        dataMode_ = true;
        ++connections_;
        return kOk + "Ok_Info_WaitingForData\r\n";
    }
    return kError;
}

FakeModem::Side FakeModem::side() const {
    std::lock_guard lock(mutex_);
    // Tested first because dataMode_ can still be set while the receiver is addressed.
    if (!onModem_) return Side::Receiver;
    return dataMode_ ? Side::ModemData : Side::ModemCommands;
}

std::vector<std::string> FakeModem::receiverTexts() const {
    std::lock_guard lock(mutex_);
    return receiverTexts_;
}

std::vector<std::string> FakeModem::modemCommands() const {
    std::lock_guard lock(mutex_);
    return modemCommands_;
}

std::string FakeModem::casterReceived() const {
    std::lock_guard lock(mutex_);
    return casterReceived_;
}

int FakeModem::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Counted before the reply is delivered, so a text included here may have its reply still waiting
// for its time.
int FakeModem::answeredTexts() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

std::string FakeModem::casterHost() const {
    std::lock_guard lock(mutex_);
    return host_;
}

std::string FakeModem::casterPort() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::string FakeModem::dataModeCommand() const {
    std::lock_guard lock(mutex_);
    return dataModeCommand_;
}

// Runs the work on the dialog's thread from the handler and returns its result with the texts,
// bitmaps and boxes shown. The driver is local, so it is detached before returning.
StatusDialogRun runInStatusDialog(int templateId, const std::function<int(HWND)>& work) {
    StatusDialogRun run;
    HWND window = nullptr;
    HeadlessDriver driver;
    driver.onDialog[templateId] = [&](HWND dialog) {
        window = dialog;
        run.result = work(dialog);
        // Read before endDialog, while the controls can still be asked.
        for (int bitmap : signalBitmaps) {
            if (isControlShown(dialog, bitmap)) run.shownBitmaps.push_back(bitmap);
        }
        endDialog(dialog, IDOK);
    };
    attachHeadlessDriver(driver);
    runDialog(templateId, nullptr, [](HWND, DialogMessage, int) { return false; });
    for (const ControlChange& change : controlChanges()) {
        if (change.dialog != window || change.control != kDialogStatusControl) continue;
        // Folds repeats in a row only: A, A, B, A is kept as A, B, A.
        if (run.texts.empty() || run.texts.back() != change.text) run.texts.push_back(change.text);
    }
    for (const MessageBoxRecord& box : shownMessageBoxes()) run.messageBoxes.push_back(box.text);
    detachHeadlessDriver();
    return run;
}
