// SPDX-License-Identifier: BSD-2-Clause
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>

// Turns the command line and one environment value into a SimOptions, and holds the help text
// whose keys, defaults and limits have to be kept in step with the parser by hand. parseOptions
// walks the arguments and passes each box's KEYS to parseBox, which splits them and has setBoxKey
// check and store one value at a time. Rules that span several keys wait for checkBox once the
// whole box is read, and rules that span boxes wait for checkUnique at the very end. The first
// failure writes its message through the shared error pointer, and false then travels up
// unchanged, with parseOptions putting the box's text in front of box errors.
const char kUsageText[] =
    R"(Usage: gnssbox-sim [--time-scale F] [--verbose] --box KEYS [--box KEYS ...]
       gnssbox-sim --help | --version

Simulates GNSS receiver boxes on a pty (the cable) or as emulated Bluetooth
devices. Prints "box NAME ready pty PATH" or "box NAME ready bt ADDRESS" for
each box, then "all boxes ready", and runs until SIGTERM or SIGINT.

Options:
  --box KEYS        adds a box; KEYS is a comma-separated list of key=value
                    ("\," stands for a comma and "\\" for a backslash in a value)
  --time-scale F    factor applied to every box period and delay (F > 0);
                    default $GNSSLINK_TIME_SCALE, else 1
  --verbose, -v     traces connections, received lines and faults on stderr
  --help, -h        shows this text
  --version         shows the version

Box keys:
  name=NAME             box name (required, unique)
  transport=pty         the cable: a pseudo-terminal
  transport=bt:DIR:ADDR emulated Bluetooth device ADDR (12 hex digits) in DIR
  transport=bt-tcp:DIR:ADDR
                        the same device listening on loopback TCP, its port
                        in DIR/ADDR.tcp (the Windows build's emulated-tcp:DIR)
  baud=RATE             pty: the one line speed the receiver answers at
                        (4800, 9600, 19200, 38400, 57600, 115200; default 9600)
  link=PATH             pty: symlink to the pty's device, made and removed
  replug=MS             pty: how long a dropped cable stays unplugged (5000)
  vanish=1              pty: a dropped cable takes the pty and its symlink
                        away; after replug ms a new pty and symlink come (a
                        USB adapter pulled out and plugged in again)
  btname=NAME           bt: device name, written to DIR/ADDR.name
  lat=DEG lon=DEG       static position (default 40.4168, -3.7038)
  height=M              ellipsoidal height in metres (default 650.0)
  sats=N                satellites in view, 0 to 12 (default 9)
  quality=N             GGA fix quality while a fix is held, 0 to 9 (default 1)
  rtk_fixed_after=S     seconds of RTK corrections after which the float
                        solution (GGA quality 5) becomes fixed (4); default 5
  rtk_float_after=S     seconds after the last RTK correction at which the
                        fixed solution (GGA quality 4) becomes float (5);
                        default 10
  rtk_lost_after=S      seconds after the last correction at which the
                        corrections are dropped and GGA shows the plain fix
                        again (at least rtk_float_after); default 30
  com2_record=FILE      every byte the receiver's COM2 receives (the caster's
                        stream after the hand-over) is written to FILE as it
                        arrives, unchanged; FILE is created or emptied at start
  status=extended|nine  status line form (default extended)
  status_fields=F:F:... status line fields after "STATUS,", ':'-separated
                        (default 12.5:0.0:3:1:7:1:0:0:5:3:70:80); the nine
                        form sends the first nine
  modem=VERSION         the GSM modem: v03 (the "AT#" command set), v04 or v06
                        (the "AT+WIP" set), none (no modem: the "$VRS"
                        commands get the error reply); default v04
  csq=RSSI:BER          the signal quality the modem reports in "+CSQ: RSSI,BER"
                        (0 to 99 each; default 18:0; "18\,0" works as well)
  silent=1              the box never sends anything
  delay=MS              every command is answered MS milliseconds late
  drop_after=N          the link is dropped once N bytes have been sent on it
  drop_times=K          how many connections are dropped so (default 1, 0: all)
  modem_silent_at=CMD   the modem stops answering from the first command that
                        starts with CMD (case-insensitive), e.g. AT+CSQ
  urc=N:LINE|LINE...    unsolicited result lines: at every N-th place a modem
                        may send one (before a reply, between the lines of a
                        multi-line reply; never in data mode) the next line,
                        in turn, as "\r\nLINE\r\n"; e.g.
                        urc=1:+CREG: 1|RING|+CGREG: 1\,"0A1B"\,"1234"
  stream_loss_after=S   the modem loses its TCP connection S seconds after the
                        link went back to the receiver with the modem in data
                        mode: the correction stream stops mid-session
  stream_loss_times=K   how many hand-overs lose their stream so (default 0:
                        every one)
  network_loss=S        with each stream loss the modem's network is gone for
                        S seconds: until it is back the GPRS attach, the
                        bearer and every TCP connect fail (default 0: only
                        the connection is lost)
)";

namespace {

// Returns false in every case, so a caller can set the message and leave in one statement. The
// pointer is written without a check and must not be null.
bool fail(std::string* error, std::string message) {
    *error = std::move(message);
    return false;
}

// Accepts the text only if all of it is one finite number: "5x" and "5 " fail because strtod stops
// before the end, and "inf" and "nan" fail the isfinite test. On failure *out keeps its old value.
bool parseDouble(std::string_view text, double* out) {
    // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
    const std::string s(text);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // The empty text needs its own test: strtod then leaves end on the terminator, which looks
    // just like a complete parse.
    if (s.empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Same whole-text rule as parseDouble, with both bounds inclusive. The base is fixed at 10, so
// "010" is ten, while "0x10" stops at the x and is refused. Callers rely on the bounds to make
// their later cast to int lossless.
bool parseInteger(std::string_view text, long long low, long long high, long long* out) {
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *out = v;
    return true;
}

bool isHexAddress(std::string_view text) {
    if (text.size() != 12) return false;
    for (char c : text) {
        // The cast matters where char is signed: isxdigit is undefined for negative values other
        // than EOF, which bytes above 0x7F would become.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Splits KEYS at unescaped commas and undoes the escapes.
std::vector<std::string> splitBoxKeys(std::string_view keys) {
    // Starting with one item means that empty KEYS give one empty item, and a trailing comma adds
    // another. parseBox refuses such items because they have no "=".
    std::vector<std::string> items(1);
    for (size_t i = 0; i < keys.size(); ++i) {
        const char c = keys[i];
        // Only "\," and "\\" are escapes; a backslash before another character, or at the very
        // end, stays as it is. So "csq=18\,0,sats=5" gives "csq=18,0" and "sats=5".
        if (c == '\\' && i + 1 < keys.size() && (keys[i + 1] == ',' || keys[i + 1] == '\\')) {
            items.back() += keys[++i];
        } else if (c == ',') {
            items.emplace_back();
        } else {
            items.back() += c;
        }
    }
    return items;
}

// Empty fields are kept, since their position counts: "a::b" gives "a", "" and "b". Unlike
// splitBoxKeys it knows no escape, so a field cannot contain a colon.
std::vector<std::string> splitFields(std::string_view text) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Stores the device only after the whole value has passed, so a refused value leaves the box as it
// was.
bool setTransport(std::string_view value, BoxOptions* box, std::string* error) {
    if (value == "pty") {
        box->transport = TransportKind::Pty;
        return true;
    }
    // The last colon separates the address, so DIR may contain colons itself:
    // "bt:C:/sim:00112233aabb" has the directory "C:/sim".
    const size_t last = value.rfind(':');
    const bool overTcp = value.substr(0, 7) == "bt-tcp:";
    const size_t start = overTcp ? 7 : 3;
    // The order of the tests matters. Once the prefix matches, a colon is known to exist, and last
    // <= start catches a missing or empty DIR: in "bt::00112233aabb" both are 3. Only then is the
    // text after last worth checking as an address.
    if ((!overTcp && value.substr(0, 3) != "bt:") || last <= start || !isHexAddress(value.substr(last + 1))) {
        return fail(error, "transport must be pty, bt:DIR:ADDR or bt-tcp:DIR:ADDR with ADDR of 12 hex digits");
    }
    box->transport = TransportKind::Bluetooth;
    box->btOverTcp = overTcp;
    box->btDirectory = std::string(value.substr(start, last - start));
    // The address is appended character by character, so without the clear a second transport key
    // in the same box would add to the first one.
    box->btAddress.clear();
    for (char c : value.substr(last + 1)) {
        // Upper case gives each address one spelling, so checkUnique finds two boxes on the same
        // device even when they were typed in different case.
        box->btAddress += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return true;
}

// "N:LINE|LINE...": every N-th chance, the next line.
bool setUrc(std::string_view value, BoxOptions* box, std::string* error) {
    // Only the first colon separates the count, so the lines may contain colons: "1:+CREG: 1|RING"
    // gives every = 1 and the lines "+CREG: 1" and "RING".
    const size_t colon = value.find(':');
    long long every = 0;
    if (colon == std::string_view::npos || !parseInteger(value.substr(0, colon), 1, 1'000'000, &every)) {
        return fail(error, "urc must be N:LINE|LINE... with N >= 1");
    }
    box->urcLines.clear();
    std::string_view lines = value.substr(colon + 1);
    for (;;) {
        const size_t bar = lines.find('|');
        const std::string_view line = lines.substr(0, bar);
        // An empty line also arises from a leading, doubled or trailing "|", so "2:RING|" is
        // refused. CR and LF are barred because the line is later framed as "\r\nLINE\r\n", and
        // one inside it would split it in two.
        if (line.empty() || line.find_first_of("\r\n") != std::string_view::npos) {
            return fail(error, "urc lines must not be empty");
        }
        box->urcLines.emplace_back(line);
        // This test has to come before remove_prefix: with bar at npos, bar + 1 wraps to 0 and the
        // loop would read the same line for ever.
        if (bar == std::string_view::npos) break;
        lines.remove_prefix(bar + 1);
    }
    box->urcEvery = static_cast<int>(every);
    return true;
}

// Checks one value on its own and stores it. It must not compare a value with other keys, because
// keys come in any order and the others may still hold their defaults; such rules belong in
// checkBox. A new key needs a branch here and an entry in kUsageText.
bool setBoxKey(std::string_view key, std::string_view value, BoxOptions* box, std::string* error) {
    long long n = 0;
    double d = 0;
    if (key == "name") {
        if (value.empty()) return fail(error, "name must not be empty");
        box->name = value;
    } else if (key == "transport") {
        return setTransport(value, box, error);
    } else if (key == "baud") {
        static const std::set<long long> rates{4800, 9600, 19200, 38400, 57600, 115200};
        // The range given to parseInteger only bounds the conversion; the set decides which rates
        // are allowed.
        if (!parseInteger(value, 0, 1'000'000, &n) || !rates.count(n)) {
            return fail(error, "baud must be 4800, 9600, 19200, 38400, 57600 or 115200");
        }
        box->baudRate = static_cast<int>(n);
    } else if (key == "link") {
        if (value.empty()) return fail(error, "link needs a path");
        box->linkPath = value;
    } else if (key == "replug") {
        if (!parseDouble(value, &d) || d < 0)
            return fail(error, "replug must be milliseconds >= 0");
        box->replugMs = d;
    } else if (key == "btname") {
        box->btName = value;
        // The flag records that the key was given at all, which an empty name could not show.
        box->hasBtName = true;
    } else if (key == "lat") {
        if (!parseDouble(value, &d) || d < -90 || d > 90)
            return fail(error, "lat must be -90 to 90");
        box->latitude = d;
    } else if (key == "lon") {
        if (!parseDouble(value, &d) || d < -180 || d > 180) {
            return fail(error, "lon must be -180 to 180");
        }
        box->longitude = d;
    } else if (key == "height") {
        if (!parseDouble(value, &d) || std::fabs(d) > 100'000) return fail(error, "bad height");
        box->height = d;
    } else if (key == "sats") {
        if (!parseInteger(value, 0, 12, &n)) return fail(error, "sats must be 0 to 12");
        box->satellites = static_cast<int>(n);
    } else if (key == "quality") {
        if (!parseInteger(value, 0, 9, &n)) return fail(error, "quality must be 0 to 9");
        box->fixQuality = static_cast<int>(n);
    } else if (key == "rtk_float_after" || key == "rtk_lost_after" || key == "rtk_fixed_after") {
        // Each of the three is limited alone here. That the lost time is not below the float time
        // is checked later, as either key may come first.
        if (!parseDouble(value, &d) || d < 0 || d > 86'400) {
            return fail(error, std::string(key) + " must be seconds from 0 to 86400");
        }
        (key == "rtk_float_after"  ? box->rtkFloatAfterS
         : key == "rtk_lost_after" ? box->rtkLostAfterS
                                   : box->rtkFixedAfterS) = d;
    } else if (key == "stream_loss_after") {
        if (!parseDouble(value, &d) || d < 0) {
            return fail(error, "stream_loss_after must be seconds >= 0");
        }
        box->streamLossAfterS = d;
    } else if (key == "stream_loss_times") {
        if (!parseInteger(value, 0, 1'000'000, &n)) {
            return fail(error, "stream_loss_times must be 0 to 1000000");
        }
        box->streamLossTimes = static_cast<int>(n);
    } else if (key == "network_loss") {
        if (!parseDouble(value, &d) || d < 0 || d > 86'400) {
            return fail(error, "network_loss must be seconds from 0 to 86400");
        }
        box->networkLossS = d;
    } else if (key == "status") {
        if (value != "extended" && value != "nine")
            return fail(error, "status must be extended or nine");
        box->statusForm = value == "nine" ? StatusForm::Nine : StatusForm::Extended;
    } else if (key == "status_fields") {
        // Any number of fields is taken for now, because the count needed depends on status=,
        // which may follow.
        box->statusFields = splitFields(value);
    } else if (key == "vanish") {
        if (value != "0" && value != "1") return fail(error, "vanish must be 0 or 1");
        box->vanishOnDrop = value == "1";
    } else if (key == "silent") {
        if (value != "0" && value != "1") return fail(error, "silent must be 0 or 1");
        box->silent = value == "1";
    } else if (key == "modem") {
        static const std::pair<std::string_view, ModemVersion> kVersions[] = {
            {"v03", ModemVersion::V03},
            {"v04", ModemVersion::V04},
            {"v06", ModemVersion::V06},
            {"none", ModemVersion::None}};
        bool known = false;
        for (const auto& [text, version] : kVersions) {
            if (value == text) {
                box->modemVersion = version;
                known = true;
            }
        }
        if (!known) return fail(error, "modem must be v03, v04, v06 or none");
    } else if (key == "csq") {
        // A comma separates box keys, so "18:0" and "18\,0" both stand for
        // the reply "18,0"; a lone RSSI has a bit error rate of 0.
        const size_t cut = value.find_first_of(",:");
        long long rssi = 0, ber = 0;
        if (!parseInteger(value.substr(0, cut), 0, 99, &rssi) ||
            (cut != std::string_view::npos && !parseInteger(value.substr(cut + 1), 0, 99, &ber))) {
            return fail(error, "csq must be RSSI:BER (or RSSI\\,BER) with numbers 0 to 99");
        }
        // The text is rebuilt from the parsed numbers, so leading zeros and signs vanish: "07:+3"
        // becomes "7,3".
        box->signalQuality = std::to_string(rssi) + "," + std::to_string(ber);
    } else if (key == "com2_record") {
        if (value.empty()) return fail(error, "com2_record needs a file");
        box->com2RecordPath = value;
    } else if (key == "urc") {
        return setUrc(value, box, error);
    } else if (key == "modem_silent_at") {
        if (value.empty()) return fail(error, "modem_silent_at needs a command prefix");
        box->modemSilentAt = value;
    } else if (key == "delay") {
        if (!parseDouble(value, &d) || d < 0) return fail(error, "delay must be milliseconds >= 0");
        box->replyDelayMs = d;
    } else if (key == "drop_after") {
        // The limit of 2 to the power of 40 does not fit a 32-bit int, so n is stored without the
        // cast used for the other counts.
        if (!parseInteger(value, 0, 1LL << 40, &n))
            return fail(error, "drop_after must be bytes >= 0");
        box->dropAfterBytes = n;
    } else if (key == "drop_times") {
        if (!parseInteger(value, 0, 1'000'000, &n)) return fail(error, "drop_times must be >= 0");
        box->dropTimes = static_cast<int>(n);
    } else {
        return fail(error, "unknown box key '" + std::string(key) + "'");
    }
    return true;
}

// Runs after all keys of a box are stored and therefore also judges defaults. With the documented
// defaults of 10 and 30 seconds, rtk_float_after=40 alone is refused, since rtk_lost_after is
// still 30.
bool checkBox(const BoxOptions& box, std::string* error) {
    if (box.name.empty()) return fail(error, "every box needs name=");
    const bool pty = box.transport == TransportKind::Pty;
    if (!pty && !box.linkPath.empty()) return fail(error, "link= is for transport=pty");
    if (!pty && box.vanishOnDrop) return fail(error, "vanish= is for transport=pty");
    // Tests the flag and not the name, so an empty "btname=" is refused on a pty as well.
    if (pty && box.hasBtName) return fail(error, "btname= is for transport=bt");
    if (box.rtkLostAfterS < box.rtkFloatAfterS) {
        return fail(error, "rtk_lost_after must be at least rtk_float_after");
    }
    // These are minimums: additional fields pass, so the twelve documented default fields suit
    // both forms.
    const size_t needed = box.statusForm == StatusForm::Nine ? 9 : 10;
    if (box.statusFields.size() < needed) {
        return fail(error, "status_fields needs at least " + std::to_string(needed) + " fields");
    }
    return true;
}

// The box passed in should be freshly constructed, because keys that are not named keep whatever
// it holds. On failure it may be partly filled and must be dropped.
bool parseBox(std::string_view keys, BoxOptions* box, std::string* error) {
    bool sawTransport = false;
    for (const std::string& item : splitBoxKeys(keys)) {
        // Only the first "=" separates, so a value may contain more of them. The key and value are
        // views into item and are valid for this turn of the loop only.
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return fail(error, "box key without value: '" + item + "'");
        const std::string_view key = std::string_view(item).substr(0, eq);
        // Remembered separately because the stored transport kind cannot tell an explicit choice
        // from the default.
        sawTransport |= key == "transport";
        if (!setBoxKey(key, std::string_view(item).substr(eq + 1), box, error)) return false;
    }
    if (!sawTransport) return fail(error, "every box needs transport=");
    return checkBox(*box, error);
}

// *out is written before the sign is tested, so it has a meaning only when the result is true.
bool parseTimeScale(std::string_view text, double* out) {
    return parseDouble(text, out) && *out > 0;
}

// Two boxes must not claim the same name, device or symlink.
bool checkUnique(const std::vector<BoxOptions>& boxes, std::string* error) {
    std::set<std::string> names, devices, links, records;
    for (const BoxOptions& b : boxes) {
        if (!names.insert(b.name).second) return fail(error, "two boxes named " + b.name);
        if (b.transport == TransportKind::Bluetooth &&
            !devices.insert(b.btDirectory + "/" + b.btAddress).second) {
            return fail(error, "two boxes on device " + b.btAddress);
        }
        // Boxes without a link are left out; otherwise two of them would clash on the empty path.
        // The record files below follow the same rule.
        if (!b.linkPath.empty() && !links.insert(b.linkPath).second) {
            return fail(error, "two boxes with link " + b.linkPath);
        }
        if (!b.com2RecordPath.empty() && !records.insert(b.com2RecordPath).second) {
            return fail(error, "two boxes with com2_record " + b.com2RecordPath);
        }
    }
    return true;
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, const char* envTimeScale, SimOptions* options,
                  std::string* error) {
    *options = SimOptions{};
    // Read before the arguments so that --time-scale overrides it. A malformed environment value
    // is an error even when the option is given too.
    if (envTimeScale != nullptr && !parseTimeScale(envTimeScale, &options->timeScale)) {
        return fail(error, "GNSSLINK_TIME_SCALE must be a number > 0");
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view inlineValue;
        bool hasInline = false;
        // Splits "--option=value" at the first "=", so "--box=name=a,transport=pty" keeps
        // "name=a,transport=pty" as its value. Short options are not split, and "-v=1" ends as an
        // unknown option.
        if (arg.substr(0, 2) == "--" && arg.find('=') != std::string_view::npos) {
            inlineValue = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            hasInline = true;
        }
        // Fetches the option's value from the inline part or the next argument. In the second case
        // it advances the loop's i, so that the value is not read as an option; call it at most
        // once per option.
        const auto value = [&](std::string_view* out) {
            if (hasInline) {
                *out = inlineValue;
                return true;
            }
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string_view v;
        // The flags require that no inline value was given, so "--help=1" falls through to the
        // unknown option error.
        if ((arg == "--help" || arg == "-h") && !hasInline) {
            options->help = true;
        } else if (arg == "--version" && !hasInline) {
            options->version = true;
        } else if ((arg == "--verbose" || arg == "-v") && !hasInline) {
            options->verbose = true;
        } else if (arg == "--time-scale") {
            if (!value(&v) || !parseTimeScale(v, &options->timeScale)) {
                return fail(error, "--time-scale needs a number > 0");
            }
        } else if (arg == "--box") {
            if (!value(&v)) return fail(error, "--box needs key=value pairs");
            // A new object for each --box, so nothing carries over from the box before it.
            BoxOptions box;
            if (!parseBox(v, &box, error)) {
                *error = "--box " + std::string(v) + ": " + *error;
                return false;
            }
            options->boxes.push_back(std::move(box));
        } else {
            // argv[i] is quoted and not arg, which has lost its "=value" part by now.
            return fail(error, "unknown option '" + std::string(argv[i]) + "'");
        }
    }
    // Help and version need no box, so they skip the remaining checks. The loop has run to its end
    // by then, so a bad argument beside --help still fails.
    if (options->help || options->version) return true;
    if (options->boxes.empty()) return fail(error, "no --box given");
    return checkUnique(options->boxes, error);
}
