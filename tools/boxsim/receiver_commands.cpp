// SPDX-License-Identifier: BSD-2-Clause
#include "receiver_commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

using Tokens = std::vector<std::string>;

// Turns one command line into a change of the receiver's state and a reply. The line is split into
// upper-case tokens, the first of which picks a handler in runReceiverCommand. Each handler checks
// its arguments before it writes to ReceiverState, so a rejected command leaves the state as it
// was. The CommandResult carries the reply together with what the caller still has to do: write
// logs once, take note of a changed list of periodic logs, or switch a port's baud rate.
Tokens tokenize(std::string_view line) {
    Tokens tokens;
    std::string current;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // token. Runs of separators give no empty tokens: "LOG COM2,,GPGGA" yields three, so
            // an argument left out between commas shifts the later ones forward.
            current.clear();
        } else {
            // std::toupper is undefined for negative values, which a plain char above 127 can
            // have, hence the cast.
            current += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

// Accepts text only if strtod consumes all of it, so "10S" fails at the S. *out is written on
// success alone.
bool toNumber(const std::string& text, double* out) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it, so an old value would fail a good
    // number.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // Empty text needs its own test because strtod stops at its terminator, which looks like a
    // full parse. The isfinite test refuses "INF" and "NAN", which strtod accepts.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// THISPORT is the port the command came in on.
std::optional<ReceiverPort> toPort(const std::string& text, ReceiverPort from) {
    if (text == "COM1") return ReceiverPort::Com1;
    if (text == "COM2") return ReceiverPort::Com2;
    if (text == "COM3") return ReceiverPort::Com3;
    if (text == "THISPORT") return from;
    return std::nullopt;
}

// Gives nullopt for correction messages as well as unknown names; callers tell the two apart with
// isCorrectionMessage.
std::optional<LogMessage> toMessage(const std::string& text) {
    if (text == "GPGGA") return LogMessage::Gpgga;
    if (text == "GPGGALONG") return LogMessage::GpggaLong;
    if (text == "GPGSA") return LogMessage::Gpgsa;
    if (text == "GPGST") return LogMessage::Gpgst;
    if (text == "GPGSV") return LogMessage::Gpgsv;
    if (text == "FIX" || text == "FIXA") return LogMessage::Fix;
    if (text == "REFSTATION" || text == "REFSTATIONA") return LogMessage::RefStation;
    return std::nullopt;
}

// Differential corrections a base writes for its rovers (RTCM, RTCM 3, RTCA,
// CMR). They are accepted; no correction output is simulated.
bool isCorrectionMessage(const std::string& text) {
    return text.starts_with("RTCM") || text.starts_with("RTCA") || text.starts_with("CMR");
}

CommandResult ok() {
    return CommandResult{std::string(kOkReply), {}, false, std::nullopt};
}
CommandResult reply(std::string_view text) {
    return CommandResult{std::string(text), {}, false, std::nullopt};
}

// An absent port or message matches everything, so two absent filters empty the list, while COM2
// with Gpgga removes that pair alone.
void removeLogs(ReceiverState& state, std::optional<ReceiverPort> port,
                std::optional<LogMessage> message) {
    std::erase_if(state.periodicLogs, [&](const LogRequest& log) {
        return (!port || log.port == *port) && (!message || log.message == *message);
    });
}

// LOG [port] message [port] [ONCE | ONTIME period [offset [hold]] | ONCHANGED | ONNEW]
// Both orders of port and message occur: "LOG COM2 GPGGA ONTIME 10" and
// "LOG GPGGA COM1 ONTIME 5".
CommandResult logCommand(ReceiverState& state, ReceiverPort from, const Tokens& t) {
    size_t next = 1;
    ReceiverPort port = from;
    if (t.size() > next) {
        // A token that is no port is not an error here: next stays put and the token is read as
        // the message name.
        if (const auto p = toPort(t[next], from)) {
            port = *p;
            ++next;
        }
    }
    if (t.size() <= next) return reply(kInvalidOptionReply);
    const std::string& name = t[next++];
    const auto message = toMessage(name);
    if (!message && !isCorrectionMessage(name)) return reply(kInvalidMessageReply);
    if (t.size() > next) {
        // A port after the message overrides one given before it.
        if (const auto p = toPort(t[next], from)) {
            port = *p;
            ++next;
        }
    }
    // The Gpgga fallback is a placeholder for correction messages, which return below before log
    // is used.
    LogRequest log{port, message.value_or(LogMessage::Gpgga), 0};
    // For "LOG COM2 GPGGA ONTIME 10", next has gone from 1 to 3 here; reading the trigger makes it
    // 4, the index of the period.
    const std::string trigger = t.size() > next ? t[next++] : "ONCE";
    if (trigger == "ONTIME") {
        double period = 0;
        // The period is in seconds, with both limits allowed. The size test comes first so that
        // t[next] exists. An offset or hold after the period is not read.
        if (t.size() <= next || !toNumber(t[next], &period) || period < 0.05 || period > 3600) {
            return reply(kInvalidOptionReply);
        }
        log.periodS = period;
    } else if (trigger != "ONCE" && trigger != "ONCHANGED" && trigger != "ONNEW") {
        return reply(kInvalidOptionReply);
    }
    CommandResult result = ok();
    // A correction message is acknowledged without adding a log.
    if (!message) return result;
    // ONCHANGED and ONNEW leave the period at 0, so they are written once, just as ONCE is.
    if (log.periodS > 0) {
        // A log asked for again on the same port replaces the earlier one.
        removeLogs(state, log.port, log.message);
        state.periodicLogs.push_back(log);
        result.periodicLogsChanged = true;
    } else {
        result.onceLogs.push_back(log);
    }
    return result;
}

// UNLOGALL [port] [held]: without a port every port stops logging.
CommandResult unlogAllCommand(ReceiverState& state, ReceiverPort from, const Tokens& t) {
    std::optional<ReceiverPort> port;
    // TRUE and FALSE are the held argument, not a port: "UNLOGALL TRUE" clears every port.
    if (t.size() > 1 && t[1] != "TRUE" && t[1] != "FALSE") {
        port = toPort(t[1], from);
        if (!port) return reply(kInvalidOptionReply);
    }
    removeLogs(state, port, std::nullopt);
    CommandResult result = ok();
    // Set even if no log matched, so the caller may find the list unchanged.
    result.periodicLogsChanged = true;
    return result;
}

// UNLOG [port] message
CommandResult unlogCommand(ReceiverState& state, ReceiverPort from, const Tokens& t) {
    size_t next = 1;
    ReceiverPort port = from;
    // With more than two tokens the first argument must be a port. Unlike LOG, "UNLOG GPGGA COM1"
    // is refused, because GPGGA is not a port name.
    if (t.size() > 2) {
        const auto p = toPort(t[1], from);
        if (!p) return reply(kInvalidOptionReply);
        port = *p;
        next = 2;
    }
    if (t.size() <= next) return reply(kInvalidOptionReply);
    const auto message = toMessage(t[next]);
    if (!message && !isCorrectionMessage(t[next])) return reply(kInvalidMessageReply);
    // Correction messages are never in the list, so there is nothing to remove for them.
    if (message) removeLogs(state, port, *message);
    CommandResult result = ok();
    result.periodicLogsChanged = true;
    return result;
}

// USER takes a value from -1000 to 1000 and exactly three tokens. The three table names all select
// the same constant, kTableUndulation.
CommandResult undulationCommand(ReceiverState& state, const Tokens& t) {
    if (t.size() == 3 && t[1] == "USER") {
        double value = 0;
        if (!toNumber(t[2], &value) || std::fabs(value) > 1000) return reply(kInvalidOptionReply);
        state.undulation = value;
        return ok();
    }
    if (t.size() >= 2 && (t[1] == "TABLE" || t[1] == "EGM96" || t[1] == "OSU89B")) {
        state.undulation = kTableUndulation;
        return ok();
    }
    return reply(kInvalidOptionReply);
}

// The angle is in degrees, limits included. Logs compare satellite elevations with it, so raising
// it can cost the receiver its fix.
CommandResult ecutoffCommand(ReceiverState& state, const Tokens& t) {
    double angle = 0;
    if (t.size() != 2 || !toNumber(t[1], &angle) || angle < -90 || angle > 90) {
        return reply(kInvalidOptionReply);
    }
    state.elevationCutoff = angle;
    return ok();
}

// FIX NONE | FIX POSITION lat lon height | FIX HEIGHT height
CommandResult fixCommand(ReceiverState& state, const Tokens& t) {
    if (t.size() == 2 && t[1] == "NONE") {
        // A fresh FixSetting also drops the stored coordinates, which would otherwise still show
        // in the FIX log.
        state.fix = FixSetting{};
        return ok();
    }
    // Parsing fills a local copy because toNumber writes each field as it goes; a bad longitude
    // after a good latitude must not leave state.fix half changed.
    FixSetting fix;
    if (t.size() == 5 && t[1] == "POSITION" && toNumber(t[2], &fix.latitude) &&
        toNumber(t[3], &fix.longitude) && toNumber(t[4], &fix.height) &&
        std::fabs(fix.latitude) <= 90 && std::fabs(fix.longitude) <= 180) {
        fix.kind = FixSetting::Kind::Position;
        state.fix = fix;
        return ok();
    }
    if (t.size() == 3 && t[1] == "HEIGHT" && toNumber(t[2], &fix.height)) {
        // Latitude and longitude stay 0 for this kind, and the position reported in the logs takes
        // only the height from it.
        fix.kind = FixSetting::Kind::Height;
        state.fix = fix;
        return ok();
    }
    return reply(kInvalidOptionReply);
}

// COM port baud [parity [databits [stopbits [handshake [echo [break]]]]]]
CommandResult comCommand(ReceiverState& state, ReceiverPort from, const Tokens& t) {
    static const int kRates[] = {300,   600,   1200,  2400,   4800,  9600,
                                 19200, 38400, 57600, 115200, 230400};
    // The optional arguments after the baud rate are counted but neither checked nor stored.
    if (t.size() < 3 || t.size() > 9) return reply(kInvalidOptionReply);
    const auto port = toPort(t[1], from);
    double baud = 0;
    // The rates are compared as doubles, before any cast to int: "9600.5" matches none instead of
    // being cut to 9600.
    if (!port || !toNumber(t[2], &baud) ||
        std::find(std::begin(kRates), std::end(kRates), baud) == std::end(kRates)) {
        return reply(kInvalidOptionReply);
    }
    // The enumerator is the array index, so ReceiverPort must keep counting from 0 and stay below
    // kReceiverPorts.
    PortSetting& setting = state.ports[static_cast<int>(*port)];
    CommandResult result = ok();
    // Asking for the rate already set gives the OK reply with no rateChange, so the port is not
    // switched needlessly.
    if (setting.baudRate != static_cast<int>(baud)) {
        setting.baudRate = static_cast<int>(baud);
        result.rateChange = PortRateChange{*port, setting.baudRate};
    }
    return result;
}

// INTERFACEMODE [port] rxmode txmode [responses]
CommandResult interfaceModeCommand(ReceiverState& state, ReceiverPort from, const Tokens& t) {
    static const char* const kModes[] = {"NONE", "NOVATEL", "RTCM", "RTCA",
                                         "CMR",  "RTCMV3",  "IMU",  "AUTO"};
    const auto isMode = [](const std::string& m) {
        return std::find_if(std::begin(kModes), std::end(kModes),
                            [&](const char* k) { return m == k; }) != std::end(kModes);
    };
    size_t next = 1;
    ReceiverPort port = from;
    if (t.size() > 1) {
        // No mode shares its name with a port, so the first argument shows whether a port was
        // given.
        if (const auto p = toPort(t[1], from)) {
            port = *p;
            next = 2;
        }
    }
    // Two modes and at most one more argument must follow: 3 or 4 tokens without a port, 4 or 5
    // with one. The size tests guard the indexing after them.
    if (t.size() < next + 2 || t.size() > next + 3 || !isMode(t[next]) || !isMode(t[next + 1])) {
        return reply(kInvalidOptionReply);
    }
    // The responses argument is checked but not stored.
    if (t.size() == next + 3 && t[next + 2] != "ON" && t[next + 2] != "OFF")
        return reply(kInvalidOptionReply);
    state.ports[static_cast<int>(port)].rxMode = t[next];
    state.ports[static_cast<int>(port)].txMode = t[next + 1];
    return ok();
}

// Commands that store a type and an optional identifier.
CommandResult typeAndIdCommand(std::string* type, std::string* id, const Tokens& t,
                               size_t minArgs) {
    // minArgs is 2 where the identifier is required (DGPSTXID) and 1 where it may be left out
    // (RTKSOURCE). "RTKSOURCE RTCM" thus stores RTCM with the identifier ANY. The type itself is
    // stored unchecked.
    if (t.size() < 1 + minArgs || t.size() > 3) return reply(kInvalidOptionReply);
    *type = t[1];
    *id = t.size() > 2 ? t[2] : "ANY";
    return ok();
}

// Only the talker setting is stored; one of the two names is required.
CommandResult nmeaTalkerCommand(ReceiverState& state, const Tokens& t) {
    if (t.size() != 2 || (t[1] != "GP" && t[1] != "AUTO")) return reply(kInvalidOptionReply);
    state.nmeaTalker = t[1];
    return ok();
}

}  // namespace

const char* portName(ReceiverPort port) {
    switch (port) {
        case ReceiverPort::Com1:
            return "COM1";
        case ReceiverPort::Com2:
            return "COM2";
        case ReceiverPort::Com3:
            return "COM3";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new port is not handled.
    return "COM1";
}

CommandResult runReceiverCommand(ReceiverState& state, ReceiverPort from, std::string_view line) {
    const Tokens t = tokenize(line);
    // A line that is empty or holds only separators has no t[0] to read.
    if (t.empty()) return reply(kInvalidCommandReply);
    const std::string& name = t[0];
    if (name == "LOG") return logCommand(state, from, t);
    if (name == "UNLOGALL") return unlogAllCommand(state, from, t);
    if (name == "UNLOG") return unlogCommand(state, from, t);
    if (name == "UNDULATION") return undulationCommand(state, t);
    if (name == "ECUTOFF") return ecutoffCommand(state, t);
    if (name == "FIX") return fixCommand(state, t);
    if (name == "COM") return comCommand(state, from, t);
    if (name == "INTERFACEMODE") return interfaceModeCommand(state, from, t);
    if (name == "DGPSTXID") return typeAndIdCommand(&state.dgpsTxType, &state.dgpsTxId, t, 2);
    if (name == "RTKSOURCE")
        return typeAndIdCommand(&state.rtkSourceType, &state.rtkSourceId, t, 1);
    if (name == "NMEATALKER") return nmeaTalkerCommand(state, t);
    // With arguments, this and NVMRESTORE fall through to the invalid command reply at the end,
    // not the invalid option one.
    if (name == "SAVECONFIG" && t.size() == 1) return ok();
    if (name == "NVMRESTORE" && t.size() == 1) return ok();
    if (name == "FRESET" && t.size() <= 2) {
        // Back to the factory configuration: no logs, default settings.
        state = ReceiverState{};
        CommandResult result = ok();
        // The reset has emptied the list of periodic logs, so the caller must drop its own
        // schedule too.
        result.periodicLogsChanged = true;
        return result;
    }
    return reply(kInvalidCommandReply);
}
