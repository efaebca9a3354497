// SPDX-License-Identifier: BSD-2-Clause
#include "modem.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "event_log.h"

namespace {

// How long the GPRS activation of the "AT#" set takes, and how long a TCP
// connect may take before the modem gives up (box milliseconds).
constexpr double kActivationMs = 500;
constexpr double kConnectLimitMs = 10'000;
// Once this many bytes are gathered for the peer they go out without waiting for the line to fall
// idle.
constexpr size_t kForwardSegmentBytes = 1'460;

constexpr char kEtx = 0x03;
constexpr char kDle = 0x10;
// Ends transparent data mode, but only with a quiet guard time before and after it; otherwise it
// is data like the rest.
constexpr std::string_view kEscape = "$+\r\n";

// What the escaped data mode sends on the line for the peer's bytes.
std::string withDleBeforeControls(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // The bytes 41 03 42 go out as 41 10 03 42, so the reader of the line does not take a 03
        // of the peer for the end of the text.
        if (c == kEtx || c == kDle) out += kDle;
        out += c;
    }
    return out;
}

std::string upper(std::string_view text) {
    std::string out;
    for (char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The arguments after "=": separated by commas outside double quotes, the
// quotes taken off.
std::vector<std::string> splitArguments(std::string_view text) {
    // It starts with one empty argument, so "AT+CGATT=" yields one empty string and not an empty
    // list. The text 1,"IP","a,b" yields 1, IP and a,b.
    std::vector<std::string> args(1);
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            args.emplace_back();
        } else {
            args.back() += c;
        }
    }
    return args;
}

bool onlyControlCharacters(std::string_view line) {
    for (char c : line) {
        // A blank counts as a control character here, so a line of blanks is ignored and gets no
        // ERROR.
        if (static_cast<unsigned char>(c) >= 0x20 && c != ' ') return false;
    }
    return true;
}

// The trace never shows a password: the APN password commands of both sets
// and the caster's Authorization line are shown with their value masked.
std::string masked(std::string_view line) {
    // The comparison uses the upper-case copy, so a command typed in lower case is masked as well.
    // The part shown is cut from the original line, which works because upper() keeps the length.
    const std::string name = upper(line);
    for (std::string_view secret :
         {std::string_view("AT+WIPBR=2,6,1,"), std::string_view("AT#APNPW="),
          std::string_view("AUTHORIZATION:")}) {
        if (name.starts_with(secret)) return std::string(line.substr(0, secret.size())) + "***";
    }
    std::string out;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        out += u >= 0x20 && u < 0x7F ? c : '.';
    }
    return out;
}

bool validPort(const std::string& port) {
    // Five digits at most keep the number well within a long; 70000 passes this test and is
    // refused by the range below.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    const long value = std::strtol(port.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

bool validHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        // Blanks, control characters and bytes outside ASCII are refused; whether the rest names a
        // host is left to the lookup.
        if (u <= 0x20 || u >= 0x7F) return false;
    }
    return true;
}

const char* versionText(ModemVersion version) {
    switch (version) {
        case ModemVersion::V03:
            return "\r\n+WOPEN: 2,\"AT  v03.21\",\"AT  v03.21 Q2400A\"\r\n\r\nOK\r\n";
        case ModemVersion::V04:
            return "\r\n+WOPEN: 2,\"AT  v04.11\",\"AT  v04.11 Q2687\"\r\n\r\nOK\r\n";
        case ModemVersion::V06:
            return "\r\n+WOPEN: 2,\"AT  v06.02\",\"AT  v06.02 Q2687RD\"\r\n\r\nOK\r\n";
        case ModemVersion::None:
            break;
    }
    return "\r\nERROR\r\n";
}

}  // namespace

// The names are compared whole with the upper-case text before the "=", so they must be in upper
// case here, and their order does not matter: "AT" does not catch "AT+CSQ".
const Modem::AtCommand Modem::kCommands[] = {
    {"ATE0", CommandSet::Common, &Modem::echoOff},
    {"ATE1", CommandSet::Common, &Modem::echoOn},
    {"AT", CommandSet::Common, &Modem::attention},
    {"AT+CSQ", CommandSet::Common, &Modem::signalQuality},
    {"AT+WOPEN", CommandSet::Common, &Modem::openApplication},
    {"AT+CGDCONT", CommandSet::Common, &Modem::pdpContext},
    {"AT+CGATT", CommandSet::Common, &Modem::gprsAttach},
    {"AT+WIPCFG", CommandSet::Wip, &Modem::wipConfigure},
    {"AT+WIPBR", CommandSet::Wip, &Modem::wipBearer},
    {"AT+WIPCREATE", CommandSet::Wip, &Modem::wipCreate},
    {"AT+WIPDATA", CommandSet::Wip, &Modem::wipData},
    {"AT#PPPMODE", CommandSet::Hash, &Modem::hashSetting},
    {"AT#GPRSMODE", CommandSet::Hash, &Modem::hashSetting},
    {"AT#APNSERV", CommandSet::Hash, &Modem::hashSetting},
    {"AT#APNUN", CommandSet::Hash, &Modem::hashSetting},
    {"AT#APNPW", CommandSet::Hash, &Modem::hashSetting},
    {"AT#DLEMODE", CommandSet::Hash, &Modem::hashDleMode},
    {"AT#CONNECTIONSTOP", CommandSet::Hash, &Modem::hashConnectionStop},
    {"AT#CONNECTIONSTART", CommandSet::Hash, &Modem::hashConnectionStart},
    {"AT#TCPSERV", CommandSet::Hash, &Modem::hashTcpServer},
    {"AT#TCPPORT", CommandSet::Hash, &Modem::hashTcpPort},
    {"AT#OTCP", CommandSet::Hash, &Modem::hashOpenTcp},
};

Modem::Modem(EventLoop& loop, ModemSetup setup, Output output, LineReady lineReady)
    : loop_(loop),
      setup_(std::move(setup)),
      output_(std::move(output)),
      lineReady_(std::move(lineReady)) {}

// The timers' actions hold this object, so none may stay in the loop after it. The connect timer
// and the watch on the socket go with closeTcp.
Modem::~Modem() {
    loop_.cancel(activationTimer_);
    loop_.cancel(forwardTimer_);
    loop_.cancel(escapeTimer_);
    loop_.cancel(networkDownTimer_);
    closeTcp();
}

// Each pass asks dataMode_ again, so one read may hold a command, the data after it, the end of
// text and the next command, and each part reaches the right reader.
void Modem::lineInput(std::string_view bytes) {
    while (!bytes.empty()) {
        if (dataMode_) {
            bytes.remove_prefix(dataLineInput(bytes));
            continue;
        }
        size_t used = lines_.feed(bytes, [this](std::string_view line, bool overlong) {
            if (overlong) {
                if (!silent_) error();
            } else {
                commandLine(line);
            }
            // True when the command just run has entered data mode, which makes feed stop right
            // behind that command's terminator.
            return dataMode_;  // the rest of the bytes are data
        });
        // The line feed after the CR of the command that started data mode
        // still belongs to that command.
        if (dataMode_ && used > 0 && bytes[used - 1] == '\r') swallowLineFeed_ = true;
        bytes.remove_prefix(used);
    }
}

void Modem::commandLine(std::string_view line) {
    // The end-of-text byte that the library sends before every bring-up
    // arrives as a line of its own when the modem is already in command mode.
    if (onlyControlCharacters(line)) return;
    logEvent("box %s: modem < %s", setup_.boxName.c_str(), masked(line).c_str());
    const std::string text = upper(line);
    // The command that matches gets neither echo nor reply, because silent_ is set before it is
    // tested below. Later commands are still traced but not run.
    if (!silent_ && !setup_.silentFrom.empty() && text.starts_with(upper(setup_.silentFrom))) {
        silent_ = true;
        logEvent("box %s: modem silent from here on", setup_.boxName.c_str());
    }
    if (silent_) return;
    if (echo_) echo(line);
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const bool hasArgs = eq != std::string::npos;
    // Cut from the line as it came, not from the upper-case text: user names, passwords and hosts
    // keep their case.
    const std::vector<std::string> args =
        hasArgs ? splitArguments(line.substr(eq + 1)) : std::vector<std::string>{};
    // Version V03 knows the "AT#" set and the other versions the "AT+WIP" set. A command of the
    // wrong set leaves the loop and is answered like an unknown one.
    const bool hashSet = setup_.version == ModemVersion::V03;
    for (const AtCommand& command : kCommands) {
        if (command.name != name) continue;
        if ((command.set == CommandSet::Wip && hashSet) ||
            (command.set == CommandSet::Hash && !hashSet)) {
            break;  // the other firmware's command
        }
        (this->*command.run)(args, hasArgs);
        return;
    }
    error();
}

void Modem::echo(std::string_view line) {
    output_(std::string(line) + "\r\n");
}

void Modem::reply(std::string_view text) {
    if (silent_) return;
    // In data mode the text goes out whole, since an unsolicited line there would be mixed with
    // the peer's data.
    if (setup_.urcEvery <= 0 || dataMode_) return output_(text);
    // A new line of the reply begins wherever one line's end meets the
    // next one's start.
    constexpr std::string_view kBetweenLines = "\r\n\r\n";
    // "\r\n+CSQ: 20,99\r\n\r\nOK\r\n" goes out as "\r\n+CSQ: 20,99\r\n" and "\r\nOK\r\n", with a
    // chance for an unsolicited line before each of the two.
    for (;;) {
        unsolicitedChance();
        const size_t cut = text.find(kBetweenLines);
        if (cut == std::string_view::npos) return output_(text);
        output_(text.substr(0, cut + 2));
        text.remove_prefix(cut + 2);
    }
}

void Modem::unsolicitedChance() {
    // With urcEvery at 3, every third chance yields a line, counted on across replies, and the
    // lines are taken in turn. reply() has made sure that urcEvery is above zero, without which
    // the remainder would be undefined.
    if (++urcChances_ % setup_.urcEvery != 0 || setup_.urcLines.empty()) return;
    const std::string& line = setup_.urcLines[nextUrc_++ % setup_.urcLines.size()];
    logEvent("box %s: modem > unsolicited %s", setup_.boxName.c_str(), line.c_str());
    output_("\r\n" + line + "\r\n");
}

// A command handler may get here from inside lines_.feed, so the reset below happens while that
// feed is still running; the feed keeps its own copy of the line for this. State left from an
// earlier data mode is dropped, so half an escape cannot carry over.
void Modem::enterDataMode(bool transparent) {
    dataMode_ = true;
    transparent_ = transparent;
    dlePending_ = false;
    escapeHeld_.clear();
    // The guard time counts from here, so an escape sequence that follows the command at once is
    // taken as data.
    lastLineData_ = Clock::now();
    lines_.reset();
    traceLines_.reset();
    logEvent("box %s: modem in %s data mode", setup_.boxName.c_str(),
             transparent ? "transparent" : "escaped");
    updateTcpEvents();
}

// The TCP connection is left as it is: after an escape the library can return to it with
// AT+WIPDATA. Callers that want it closed call closeTcp first.
void Modem::leaveDataMode() {
    dataMode_ = false;
    loop_.cancel(escapeTimer_);
    escapeTimer_ = kNoTimer;
    escapeHeld_.clear();
    lines_.reset();
    logEvent("box %s: modem back in command mode", setup_.boxName.c_str());
    updateTcpEvents();
}

// Returns how many bytes belonged to data mode; lineInput reads the remainder as commands if the
// mode has ended. The swallow flag is cleared by the first byte whatever it is, so only a line
// feed directly behind the CR is dropped and a later one is data.
size_t Modem::dataLineInput(std::string_view bytes) {
    // The line feed after the CR of the command that started data mode
    // still belongs to that command.
    if (std::exchange(swallowLineFeed_, false) && bytes.starts_with('\n')) return 1;
    if (!transparent_) return escapedInput(bytes);
    transparentInput(bytes);
    return bytes.size();
}

size_t Modem::escapedInput(std::string_view bytes) {
    std::string plain;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // The flag is a member, so a DLE at the end of one read still covers the first byte of the
        // next. The bytes 10 03 41 yield 03 41, and the 03 does not end data mode.
        if (std::exchange(dlePending_, false)) {
            plain += c;
        } else if (c == kDle) {
            dlePending_ = true;
        } else if (c == kEtx) {
            dataInput(plain);
            // The AT# set takes the end of text as the end of the connection.
            if (setup_.version == ModemVersion::V03) closeTcp();
            leaveDataMode();
            reply("\r\nOK\r\n");
            // The ETX is counted as taken; what follows it is a command.
            return i + 1;
        } else {
            plain += c;
        }
    }
    dataInput(plain);
    return bytes.size();
}

void Modem::transparentInput(std::string_view bytes) {
    loop_.cancel(escapeTimer_);
    escapeTimer_ = kNoTimer;
    const Clock::time_point now = Clock::now();
    // Measured before lastLineData_ is moved on, in box time, so the guard shrinks with the time
    // scale like the library's own.
    const bool quietBefore = loop_.boxMs(now - lastLineData_) >= kModemEscapeGuardMs;
    lastLineData_ = now;
    std::string plain;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // An escape can begin only with the first byte of a read that follows a quiet period, but
        // its other bytes may come in later reads. After such a pause "$+X" holds "$+" until the X
        // breaks the match, and all three then go to the peer in order. A byte after the full
        // sequence breaks it too.
        const bool continues = escapeHeld_.empty()
                                   ? i == 0 && quietBefore && c == kEscape[0]
                                   : escapeHeld_.size() < kEscape.size() &&
                                         c == kEscape[escapeHeld_.size()];
        if (continues) {
            escapeHeld_ += c;
            continue;
        }
        plain += std::exchange(escapeHeld_, {});
        plain += c;
    }
    dataInput(plain);
    if (!escapeHeld_.empty()) {
        // Every read cancels this timer and sets it anew, so it fires only when nothing has
        // followed the held bytes for the whole guard time.
        escapeTimer_ = loop_.after(kModemEscapeGuardMs, [this] {
            escapeTimer_ = kNoTimer;
            escapeGuardPassed();
        });
    }
}

void Modem::escapeGuardPassed() {
    if (escapeHeld_ != kEscape) {
        dataInput(std::exchange(escapeHeld_, {}));  // only a part of it: data after all
        return;
    }
    leaveDataMode();
    reply("\r\nOK\r\n");
}

void Modem::dataInput(std::string_view bytes) {
    if (bytes.empty()) return;
    if (verbose()) {
        // The trace has an assembler of its own and runs only when verbose; the peer gets the
        // bytes unchanged, line ends included.
        traceLines_.feed(bytes, [this](std::string_view line, bool) {
            logEvent("box %s: modem > %s: %s", setup_.boxName.c_str(), peerName_.c_str(),
                     masked(line).c_str());
            return false;
        });
    }
    sendToPeer(bytes);
}

// ---- common bring-up ----

void Modem::echoOff(const std::vector<std::string>&, bool) {
    // The ATE0 itself has been echoed already if echo was on, because commandLine echoes before it
    // runs the command.
    echo_ = false;
    ok();
}

void Modem::echoOn(const std::vector<std::string>&, bool) {
    echo_ = true;
    ok();
}

void Modem::attention(const std::vector<std::string>&, bool hasArgs) {
    hasArgs ? error() : ok();
}

void Modem::signalQuality(const std::vector<std::string>&, bool hasArgs) {
    if (hasArgs) return error();
    // Without a network the modem knows no signal.
    reply("\r\n+CSQ: " + (networkUp() ? setup_.signalQuality : std::string("99,99")) +
          "\r\n\r\nOK\r\n");
}

void Modem::openApplication(const std::vector<std::string>& args, bool) {
    if (args.size() != 1) return error();
    if (args[0] == "2") return reply(versionText(setup_.version));
    args[0] == "0" || args[0] == "1" ? ok() : error();
}

void Modem::pdpContext(const std::vector<std::string>& args, bool) {
    // The context is checked for its form and not kept; no later step depends on it.
    args.size() >= 3 && args[0] == "1" ? ok() : error();
}

void Modem::gprsAttach(const std::vector<std::string>& args, bool) {
    if (args.size() != 1 || (args[0] != "0" && args[0] != "1")) return error();
    // Attaching needs a network, detaching does not.
    if (args[0] == "1" && !networkUp()) return error();
    attached_ = args[0] == "1";
    ok();
}

// ---- "AT+WIP" set ----

void Modem::wipConfigure(const std::vector<std::string>& args, bool) {
    if (args.size() != 1) return error();
    if (args[0] == "1") {
        // Starting a stack that runs already is an error, as on the modem:
        // the library then stops and starts it again.
        if (wipStack_) return error();
        wipStack_ = true;
        return ok();
    }
    if (args[0] == "0") {
        // Stopping the stack takes the bearer and the connection with it, so the whole sequence
        // must be run again. It succeeds on a stopped stack too.
        wipStack_ = wipBearerOpen_ = wipBearerUp_ = false;
        closeTcp();
        return ok();
    }
    error();
}

void Modem::wipBearer(const std::vector<std::string>& args, bool) {
    // The order is open (1), options (2), start (4) and close (0). Options and start need an open
    // bearer, and "4,6,0" also needs the GPRS attach to have been done.
    if (!wipStack_ || args.size() < 2 || args[1] != "6") return error();
    const std::string& op = args[0];
    if (op == "1" && args.size() == 2) {
        wipBearerOpen_ = true;
        return ok();
    }
    if (op == "2" && args.size() == 4 && wipBearerOpen_ &&
        (args[2] == "11" || args[2] == "0" || args[2] == "1")) {
        // The options are accepted without being stored.
        return ok();
    }
    if (op == "4" && args.size() == 3 && args[2] == "0" && wipBearerOpen_) {
        if (!attached_ || !networkUp()) return error();
        wipBearerUp_ = true;
        return ok();
    }
    if (op == "0" && args.size() == 2) {
        wipBearerOpen_ = wipBearerUp_ = false;
        closeTcp();
        return ok();
    }
    error();
}

void Modem::wipCreate(const std::vector<std::string>& args, bool) {
    if (!wipBearerUp_ || args.size() != 4 || args[0] != "2" || args[1] != "1") return error();
    // The reply waits for the outcome of the connect, which may come much later from the event
    // loop; a refused address is answered within this call.
    connectTcp(args[2], args[3], [this](bool connected) { connected ? ok() : error(); });
}

void Modem::wipData(const std::vector<std::string>& args, bool) {
    if (args.size() != 3 || args[0] != "2" || args[1] != "1" ||
        (args[2] != "1" && args[2] != "2") || !tcpOpen()) {
        return error();
    }
    // CONNECT goes out before the mode changes, so that it precedes any byte of the peer. The last
    // argument chooses the mode: 1 is escaped, 2 is transparent.
    reply("\r\nCONNECT\r\n");
    enterDataMode(args[2] == "2");
}

// ---- "AT#" set ----

void Modem::hashSetting(const std::vector<std::string>& args, bool hasArgs) {
    hasArgs && !args.empty() ? ok() : error();
}

void Modem::hashDleMode(const std::vector<std::string>& args, bool) {
    if (args.size() != 2 || args[0] != "1" || (args[1] != "0" && args[1] != "1")) return error();
    // Read when AT#OTCP connects, so a change has no effect on a data mode that is already
    // running.
    hashDleCoding_ = args[1] == "1";
    ok();
}

void Modem::hashConnectionStop(const std::vector<std::string>&, bool) {
    // A pending activation must not report success after the stop.
    loop_.cancel(activationTimer_);
    activationTimer_ = kNoTimer;
    gprsActive_ = false;
    closeTcp();
    ok();
}

void Modem::hashConnectionStart(const std::vector<std::string>&, bool hasArgs) {
    if (hasArgs || !attached_) return error();
    // OK comes at once and the activation message 500 box milliseconds later. A second start in
    // between begins the wait again, so there is one message and not two.
    ok();
    loop_.cancel(activationTimer_);
    activationTimer_ = loop_.after(kActivationMs, [this] {
        activationTimer_ = kNoTimer;
        if (!networkUp()) return error();  // no activation without a network
        gprsActive_ = true;
        reply("\r\nOk_Info_GprsActivation\r\n");
    });
}

void Modem::hashTcpServer(const std::vector<std::string>& args, bool) {
    if (args.size() != 2 || args[0] != "1" || !validHost(args[1])) return error();
    hashHost_ = args[1];
    ok();
}

void Modem::hashTcpPort(const std::vector<std::string>& args, bool) {
    if (args.size() != 2 || args[0] != "1" || !validPort(args[1])) return error();
    hashPort_ = args[1];
    ok();
}

void Modem::hashOpenTcp(const std::vector<std::string>& args, bool) {
    // Host and port stay set when a connection ends, so the library can open the next one without
    // sending them again.
    if (args.size() != 1 || args[0] != "1" || !gprsActive_ || hashHost_.empty() ||
        hashPort_.empty()) {
        return error();
    }
    connectTcp(hashHost_, hashPort_, [this](bool connected) {
        if (!connected) return error();
        reply("\r\nOk_Info_WaitingForData\r\n");
        // DLE coding on means escaped data mode, so the flag is inverted for the transparent
        // argument.
        enterDataMode(!hashDleCoding_);
    });
}

// ---- TCP ----

void Modem::connectTcp(const std::string& host, const std::string& port,
                       std::function<void(bool connected)> done) {
    // An earlier connection, or an attempt still under way, is dropped without its callback being
    // run.
    closeTcp();
    peerName_ = host + ":" + port;
    if (!networkUp()) {
        logEvent("box %s: modem: no network for %s", setup_.boxName.c_str(), peerName_.c_str());
        return done(false);
    }
    // AT+WIPCREATE hands its arguments over unchecked, so they are tested here before the lookup.
    if (!validHost(host) || !validPort(port)) {
        logEvent("box %s: modem: bad address %s", setup_.boxName.c_str(),
                 masked(peerName_).c_str());
        return done(false);
    }
    // Names are looked up at once (blocking): the casters of the tests and
    // the demo are on loopback. IPv4 first, as the modem's stack knows it.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    hints.ai_family = AF_INET;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
        hints.ai_family = AF_UNSPEC;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) found = nullptr;
    }
    if (found == nullptr) {
        logEvent("box %s: modem: cannot resolve %s", setup_.boxName.c_str(), peerName_.c_str());
        return done(false);
    }
    // Non-blocking, so the boxes go on running in the one event loop while the connect is under
    // way. Only the first address found is tried.
    tcp_ = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int result = tcp_ < 0 ? -1 : ::connect(tcp_, found->ai_addr, found->ai_addrlen);
    // Kept at once, because freeaddrinfo and the trace may change errno. It counts only when the
    // connect did not return 0.
    const int connectError = errno;
    freeaddrinfo(found);
    if (tcp_ < 0 || (result != 0 && connectError != EINPROGRESS)) {
        logEvent("box %s: modem: connect to %s failed: %s", setup_.boxName.c_str(),
                 peerName_.c_str(), std::strerror(connectError));
        closeTcp();
        return done(false);
    }
    connecting_ = true;
    connectDone_ = std::move(done);
    // A connect that succeeds at once has no timer or watch yet; connectFinished copes with that,
    // as cancelling kNoTimer does nothing.
    if (result == 0) return connectFinished();
    loop_.watch(tcp_, POLLOUT, [this](short) { connectFinished(); });
    connectTimer_ = loop_.after(kConnectLimitMs, [this] {
        connectTimer_ = kNoTimer;
        logEvent("box %s: modem: connect to %s timed out", setup_.boxName.c_str(),
                 peerName_.c_str());
        // Moved out first, because closeTcp forgets the callback and the command would then stay
        // without its reply.
        std::function<void(bool)> done = std::move(connectDone_);
        closeTcp();
        if (done) done(false);
    });
}

void Modem::connectFinished() {
    int socketError = 0;
    socklen_t length = sizeof socketError;
    // Becoming writable says only that the attempt is over; SO_ERROR tells whether it succeeded.
    if (getsockopt(tcp_, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) socketError = errno;
    std::function<void(bool)> done = std::move(connectDone_);
    // A moved-from function has no defined content, so it is emptied explicitly.
    connectDone_ = nullptr;
    loop_.cancel(connectTimer_);
    connectTimer_ = kNoTimer;
    if (socketError != 0) {
        logEvent("box %s: modem: connect to %s failed: %s", setup_.boxName.c_str(),
                 peerName_.c_str(), std::strerror(socketError));
        closeTcp();
        if (done) done(false);
        return;
    }
    connecting_ = false;
    logEvent("box %s: modem: connected to %s", setup_.boxName.c_str(), peerName_.c_str());
    // Replaces the connect watch, whose handler may be running right now; the loop runs a copy, so
    // this is allowed. With no events asked for, poll still reports a hang-up or an error.
    loop_.watch(tcp_, 0, [this](short revents) { tcpEvents(revents); });
    updateTcpEvents();
    // Last, because the callback may enter data mode or send a reply, and needs the connection set
    // up by then.
    if (done) done(true);
}

void Modem::lineReadyChanged() {
    updateTcpEvents();
}

void Modem::updateTcpEvents() {
    if (!tcpOpen()) return;
    // While the line takes no more, POLLIN is left out and the peer's bytes wait in the socket,
    // which in time slows the peer down. POLLOUT is asked for only with output pending; a writable
    // socket would otherwise wake the loop without end.
    const short events = static_cast<short>((readingPeer() ? POLLIN : 0) |
                                            (toPeer_.pending() ? POLLOUT : 0));
    loop_.setEvents(tcp_, events);
}

void Modem::tcpEvents(short revents) {
    if (revents & POLLOUT) tcpWritable();
    // A failed flush has closed the connection by now, and there is nothing left to read.
    if (tcp_ < 0) return;
    if (readingPeer()) {
        // A hang-up is handled by reading as well: bytes that came before it are still delivered,
        // and recv then returns 0 or the error that ends the connection.
        if (revents & (POLLIN | POLLHUP | POLLERR)) tcpReadable();
    } else if (revents & (POLLHUP | POLLERR)) {
        // Reset while not reading: what it held is gone with it.
        peerGone("reset by the peer");
    }
}

void Modem::tcpReadable() {
    char buffer[4096];
    const ssize_t n = ::recv(tcp_, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // Zero is an orderly close by the peer and a negative value a real failure, since the cases
    // worth another try have returned above.
    if (n <= 0) return peerGone(n == 0 ? "closed by the peer" : std::strerror(errno));
    const std::string_view bytes(buffer, static_cast<size_t>(n));
    if (transparent_) {
        output_(bytes);
    } else {
        output_(withDleBeforeControls(bytes));
    }
    // The line may be full now.
    updateTcpEvents();
}

void Modem::tcpWritable() {
    // What the socket did not take stays queued, and the events set below ask for the next chance
    // to write.
    if (toPeer_.flush(tcp_) == OutputQueue::Result::Failed) return peerGone("send failed");
    updateTcpEvents();
}

void Modem::sendToPeer(std::string_view bytes) {
    if (!tcpOpen()) return;
    // Bytes are gathered until the line pauses or a segment is full. 1,000 bytes and soon after
    // another 460 reach the limit of 1,460 and go out together; 1,000 alone wait for the idle
    // time, which every arrival starts again.
    forwarding_.append(bytes);
    loop_.cancel(forwardTimer_);
    forwardTimer_ = kNoTimer;
    if (forwarding_.size() >= kForwardSegmentBytes) return forward();
    forwardTimer_ = loop_.after(kModemForwardIdleMs, [this] {
        forwardTimer_ = kNoTimer;
        forward();
    });
}

void Modem::forward() {
    // Emptied before sending, so no byte can be sent twice, and bytes gathered for a connection
    // that has ended are dropped.
    std::string segment = std::exchange(forwarding_, {});
    if (!tcpOpen() || segment.empty()) return;
    if (toPeer_.send(tcp_, segment) == OutputQueue::Result::Failed) return peerGone("send failed");
    updateTcpEvents();
}

void Modem::loseConnection() {
    if (tcp_ >= 0) peerGone("lost (fault)");
}

// A second loss replaces the running timer, so the latest call decides when the network returns.
// The stack and the opened bearer stay, but the library must attach and start the bearer or
// activation again.
void Modem::loseNetwork(double forMs) {
    logEvent("box %s: modem: network gone for %.0f ms", setup_.boxName.c_str(), forMs);
    loop_.cancel(networkDownTimer_);
    networkDownTimer_ = loop_.after(forMs, [this] {
        networkDownTimer_ = kNoTimer;
        logEvent("box %s: modem: network back", setup_.boxName.c_str());
    });
    // Whatever was attached or activated is gone with the network.
    attached_ = wipBearerUp_ = gprsActive_ = false;
    loseConnection();
}

void Modem::peerGone(const char* why) {
    logEvent("box %s: modem: connection to %s ended: %s", setup_.boxName.c_str(), peerName_.c_str(),
             why);
    // Closed before data mode is left, so NO CARRIER is sent in command mode with the socket
    // already gone. A loss in command mode sends nothing; the next AT+WIPDATA answers with an
    // error.
    closeTcp();
    if (dataMode_) {
        leaveDataMode();
        reply("\r\nNO CARRIER\r\n");
    }
}

// May be called at any time, also without a connection. The connect callback is forgotten and not
// run, so a caller that owes a reply must take it out first. Queued and gathered bytes are
// discarded, so none reach the next peer.
void Modem::closeTcp() {
    loop_.cancel(connectTimer_);
    connectTimer_ = kNoTimer;
    connectDone_ = nullptr;
    if (tcp_ >= 0) {
        // Unwatched before the close, because the system may give the same number to the next
        // descriptor opened.
        loop_.unwatch(tcp_);
        ::close(tcp_);
    }
    tcp_ = -1;
    connecting_ = false;
    toPeer_.clear();
    loop_.cancel(forwardTimer_);
    forwardTimer_ = kNoTimer;
    forwarding_.clear();
}
