// SPDX-License-Identifier: BSD-2-Clause
// gnsslink-console: a terminal host for libgnsslink.so and a field monitor.
// It loads the library as the surveying application does, shows both links
// live (age of their data, fix, accuracy, corrections, the box's status),
// runs the command strings and dialogs the user asks for on a thread of
// their own so the view keeps refreshing, and keeps a log of what the
// library and the console said.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "console_log.h"
#include "demo.h"
#include "field_monitor.h"
#include "reconnect.h"
#include "screen.h"
#include "terminal.h"

namespace {

const char kUsage[] =
    "Usage: gnsslink-console [OPTIONS]\n"
    "       gnsslink-console --help | --version\n"
    "\n"
    "Loads libgnsslink.so, starts it and shows the base and rover links live:\n"
    "the age of their latest data (stale after 3 s), fix, satellites, HDOP,\n"
    "UTC time of the fix, GST accuracy, age of corrections (a warning past\n"
    "10 s, \"corrections lost\" when an RTK fix falls) and the box's status line.\n"
    "\n"
    "Keys (type and press Enter):\n"
    "  b CMD                a command string to the base (BSetCommand), e.g. b 2,3,4\n"
    "  r CMD                a command string to the rover (RSetCommand), e.g. r 12[GPGGA,COM1,5]\n"
    "  d                    assign the devices (selectDevices)\n"
    "  n b, n r             NTRIP corrections for the base or the rover (configureNtrip)\n"
    "  q                    unload the library and quit (also Ctrl-C)\n"
    "Commands and dialogs run while the view goes on; one at a time.\n"
    "The layout follows the terminal's size: compact up to 109 columns (80 x 24\n"
    "holds it all), wide from 110. A bell and a highlighted line mark the alarms:\n"
    "corrections lost, a fix falling from RTK fixed, a link lost, a reconnect refused.\n"
    "When the corrections of a stream set up in this session are lost, the console\n"
    "sets it up again (same caster, selection and mount point) through configureNtrip\n"
    "and a dialog script (GNSSLINK_UI=script:PATH|qt while it runs), with growing\n"
    "waits, at most the hourly number of attempts, and no retry after a wrong\n"
    "password or an unknown mount point; never while a dialog of the user is open.\n"
    "\n"
    "Options:\n"
    "  --demo               start gnssbox-sim (base on emulated Bluetooth, rover on a\n"
    "                       pty) and an NTRIP caster, with a scratch storage card\n"
    "  --ntrip              with --demo: once both links are online, run the rover's\n"
    "                       NTRIP flow through a dialog script the demo writes\n"
    "                       (GNSSLINK_UI=script:PATH), its transcript in the log\n"
    "  --library PATH       the library to load (default: the one installed with this program)\n"
    "  --simulator PATH     gnssbox-sim for --demo (default: the one installed with this program)\n"
    "  --recording PATH     the RTCM 3 recording the demo's NTRIP caster serves\n"
    "                       (default: the one installed with this program)\n"
    "  --seconds N          quit by itself after N seconds (N > 0); else q, Ctrl-C or a\n"
    "                       signal quits (the end of standard input does not)\n"
    "  --log FILE           append the log (diagnostics, dialogs, console events) to FILE\n"
    "  --record DIR         write what each link delivered to DIR/base.nmea and DIR/rover.nmea\n"
    "                       (gnsslink-report DIR -o report.html draws it)\n"
    "  --no-color           no colours (also when NO_COLOR is set or the terminal has none)\n"
    "  --reconnect-min S    after a stream set up in this session loses its corrections, the\n"
    "                       first wait between attempts to set it up again (default 30)\n"
    "  --reconnect-max S    the longest wait; the waits double up to it (default 600)\n"
    "  --reconnect-per-hour N  at most N attempts in any hour (default 6)\n"
    "  --no-reconnect       never set a lost stream up again by itself\n"
    "  --help               this text\n"
    "  --version            the version\n"
    "\n"
    "Platform settings (environment variables the library reads):\n"
    "  GNSSLINK_STORAGE_CARD   directory that stands for \\Storage Card\n"
    "                          (default $HOME/.local/share/gnsslink/Storage Card)\n"
    "  GNSSLINK_COM1           device file for the serial port COM1: (default /dev/ttyS0)\n"
    "  GNSSLINK_BLUETOOTH      bluez, or emulated:DIR (default bluez)\n"
    "  GNSSLINK_KEY_FILE       key of stored passwords (default $HOME/.config/gnsslink/credentials.key)\n"
    "  GNSSLINK_UI             qt, headless or script:PATH (default qt with a display, else headless)\n"
    "  GNSSLINK_UI_TRANSCRIPT  file the script front end writes its transcript to\n"
    "  GNSSLINK_LOG            where diagnostics go: stderr (shown in the log area), journal,\n"
    "                          file:PATH, off\n"
    "  GNSSLINK_LOG_LEVEL      error, warning (default), info, debug\n"
    "  GNSSLINK_TIME_SCALE     factor applied to every sleep and time-out (a testing aid)\n"
    "With --demo the console sets the first four (and with --ntrip the UI two) itself.\n";

// How long the latest alarm stays on its highlighted line.
constexpr int64_t kAlarmShownMs = 60000;

struct Exports {
    void (*DllLoad)();
    void (*DllUnload)();
    int (*checkBaseStatus)();
    int (*checkRoverStatus)();
    int (*BSetCommand)(char*);
    int (*RSetCommand)(char*);
    int (*BRead)(char*, int);
    int (*RRead)(char*, int);
    int (*selectDevices)(struct HWND__*);
    int (*configureNtrip)(struct HWND__*, int);
};

template <class F>
void bind(void* library, const char* mangled, F*& target) {
    target = reinterpret_cast<F*>(dlsym(library, mangled));
}

bool loadExports(void* library, Exports& e) {
    bind(library, "_Z7DllLoadv", e.DllLoad);
    bind(library, "_Z9DllUnloadv", e.DllUnload);
    bind(library, "_Z15checkBaseStatusv", e.checkBaseStatus);
    bind(library, "_Z16checkRoverStatusv", e.checkRoverStatus);
    bind(library, "_Z11BSetCommandPc", e.BSetCommand);
    bind(library, "_Z11RSetCommandPc", e.RSetCommand);
    bind(library, "_Z5BReadPci", e.BRead);
    bind(library, "_Z5RReadPci", e.RRead);
    bind(library, "_Z13selectDevicesP6HWND__", e.selectDevices);
    bind(library, "_Z14configureNtripP6HWND__i", e.configureNtrip);
    return e.DllLoad && e.DllUnload && e.checkBaseStatus && e.checkRoverStatus;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The folder of this program with a trailing slash, empty when unknown. The
// library, the simulator and the demo's recording are found from there, at
// the places the install gave them (relative to the program's folder), so an
// installed tree works under any prefix.
std::string programFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof path)) return {};
    std::string folder(path, n);
    return folder.substr(0, folder.rfind('/') + 1);
}

struct Options {
    std::string libraryPath = programFolder() + GNSSLINK_INSTALLED_LIBRARY;
    std::string simulatorPath = programFolder() + GNSSLINK_INSTALLED_SIMULATOR;
    std::string recordingPath = programFolder() + GNSSLINK_INSTALLED_RECORDING;
    bool demo = false;
    bool ntrip = false;
    bool noColour = false;
    int seconds = -1;
    std::string logFile;
    std::string recordDir;
    ReconnectRules reconnect;
};

// A whole number from low to high, else nothing.
std::optional<long> wholeNumber(const std::string& value, long low, long high) {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < low || n > high) return std::nullopt;
    return n;
}

// Reads the options; on a bad one the message says what is wrong and the
// result is the exit code (2), else nothing.
std::optional<int> readOptions(int argc, char** argv, Options& o) {
    auto refuse = [](const std::string& message) {
        std::fprintf(stderr, "gnsslink-console: %s\nTry gnsslink-console --help.\n", message.c_str());
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("gnsslink-console " GNSSLINK_VERSION);
            return 0;
        }
        if (arg == "--demo") {
            o.demo = true;
            continue;
        }
        if (arg == "--ntrip") {
            o.ntrip = true;
            continue;
        }
        if (arg == "--no-color") {
            o.noColour = true;
            continue;
        }
        if (arg == "--no-reconnect") {
            o.reconnect.on = false;
            continue;
        }
        bool takesValue = arg == "--library" || arg == "--simulator" || arg == "--recording" ||
                          arg == "--seconds" || arg == "--log" || arg == "--record" || arg == "--reconnect-min" ||
                          arg == "--reconnect-max" || arg == "--reconnect-per-hour";
        if (!takesValue) return refuse("unknown option " + arg);
        if (i + 1 >= argc || argv[i + 1][0] == '\0') return refuse(arg + " needs a value");
        std::string value = argv[++i];
        if (arg == "--library") o.libraryPath = value;
        if (arg == "--simulator") o.simulatorPath = value;
        if (arg == "--recording") o.recordingPath = value;
        if (arg == "--log") o.logFile = value;
        if (arg == "--record") o.recordDir = value;
        if (arg == "--reconnect-min" || arg == "--reconnect-max") {
            auto n = wholeNumber(value, 1, 86400);
            if (!n) return refuse(arg + " takes whole seconds from 1 to 86400, not " + value);
            (arg == "--reconnect-min" ? o.reconnect.minWaitMs : o.reconnect.maxWaitMs) = *n * 1000;
        }
        if (arg == "--reconnect-per-hour") {
            auto n = wholeNumber(value, 1, 60);
            if (!n) return refuse("--reconnect-per-hour takes a whole number from 1 to 60, not " + value);
            o.reconnect.perHour = static_cast<int>(*n);
        }
        if (arg == "--seconds") {
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || n <= 0 || n > 1000000) return refuse("--seconds takes a whole number of seconds above 0, not " + value);
            o.seconds = static_cast<int>(n);
        }
    }
    if (o.reconnect.maxWaitMs < o.reconnect.minWaitMs)
        return refuse("--reconnect-max is shorter than --reconnect-min");
    struct stat info {};
    if (!o.recordDir.empty() && (stat(o.recordDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)))
        return refuse("--record " + o.recordDir + ": no such folder");
    if (o.ntrip && !o.demo) return refuse("--ntrip runs the demo's NTRIP flow: it needs --demo");
    if (access(o.libraryPath.c_str(), R_OK) != 0) return refuse("--library " + o.libraryPath + ": no such file");
    if (o.demo && access(o.simulatorPath.c_str(), X_OK) != 0)
        return refuse("--simulator " + o.simulatorPath + ": no such program");
    if (o.demo) {
        std::string missing = Demo::missing(o.recordingPath, o.ntrip);
        if (!missing.empty()) return refuse(missing);
    }
    return std::nullopt;
}

// One link's monitor and its recording, filled by the reader thread.
struct Link {
    explicit Link(const char* name) : monitor(name), name(name) {}
    LinkMonitor monitor;
    std::string name;
    std::ofstream record;
};

struct Views {
    std::mutex mutex;
    Link base{"base"}, rover{"rover"};
};

// Reads one link while it is online, as an application polls BRead or
// RRead; a link that is not online is left to the supervisor. Each link has
// a reader of its own, since a read waits while an NTRIP exchange uses its
// link and the other link's data must go on meanwhile.
void readLink(int which, const Exports& e, Views& views, ConsoleLog& log, const std::atomic<bool>& quit) {
    auto read = which == 0 ? e.BRead : e.RRead;
    auto status = which == 0 ? e.checkBaseStatus : e.checkRoverStatus;
    Link& link = which == 0 ? views.base : views.rover;
    char buffer[4096];
    while (!quit) {
        if (!read || !onlineState(status())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        int n = read(buffer, sizeof buffer - 1);
        if (n <= 0) continue;
        buffer[sizeof buffer - 1] = 0;
        size_t length = strnlen(buffer, sizeof buffer - 1);
        std::vector<MonitorEvent> events;
        {
            std::lock_guard lock(views.mutex);
            link.monitor.add(std::string_view(buffer, length), steadyMs());
            if (link.record.is_open()) link.record.write(buffer, static_cast<std::streamsize>(length)).flush();
            events = link.monitor.takeEvents();
        }
        for (const MonitorEvent& event : events) log.add("monitor", event.text, event.alarm);
    }
}

// The command or dialog under way, run on a thread of its own.
class Jobs {
public:
    // beforeDone runs on the job's thread when it has ended, before the
    // console logs its end (the dialog transcript goes first).
    Jobs(ConsoleLog& log, std::function<void()> beforeDone) : log_(log), beforeDone_(std::move(beforeDone)) {}
    ~Jobs() { join(); }
    // Starts the job; false when another one still runs.
    bool start(const std::string& what, std::function<std::string()> run) {
        std::lock_guard lock(mutex_);
        if (running_) return false;
        if (thread_.joinable()) thread_.join();
        running_ = true;
        what_ = what;
        startedMs_ = steadyMs();
        state_ = "running: " + what;
        log_.add("console", what + ": running");
        thread_ = std::thread([this, run = std::move(run)] {
            std::string result = run();
            beforeDone_();
            std::lock_guard lock(mutex_);
            state_ = "done: " + what_ + ": " + result;
            running_ = false;
            log_.add("console", what_ + ": done: " + result);
        });
        return true;
    }
    bool running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    // "running: r 2,3 (4 s)" or "done: ...", empty before the first job.
    std::string state() {
        std::lock_guard lock(mutex_);
        if (!running_) return state_;
        return state_ + " (" + std::to_string((steadyMs() - startedMs_) / 1000) + " s)";
    }
    // Waits up to realMs for the job to end; false when it still runs.
    bool waitEnd(int realMs) {
        for (int waited = 0; running() && waited < realMs; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !running();
    }
    void join() {
        if (!running() && thread_.joinable()) thread_.join();
    }

private:
    ConsoleLog& log_;
    std::function<void()> beforeDone_;
    std::mutex mutex_;
    std::thread thread_;
    bool running_ = false;
    std::string what_, state_;
    int64_t startedMs_ = 0;
};

// The terminal in character mode while the console runs, so that the line
// being typed is drawn by the console and survives each refresh.
class RawTerminal {
public:
    explicit RawTerminal(bool on) : on_(on && tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (!on_) return;
        termios raw = saved_;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~RawTerminal() { restore(); }
    void restore() {
        if (on_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        on_ = false;
    }

private:
    termios saved_{};  // before on_: filled while on_ is initialised
    bool on_;
};

// The link states as the console last read them: the view shows these, so
// that what it shows after DllUnload is what the links were before it.
struct LinkStates {
    int base = 0, rover = 0;
};

ScreenContent content(const LinkStates& states, Views& views) {
    ScreenContent c;
    c.base = {"Base", states.base, &views.base.monitor};
    c.rover = {"Rover", states.rover, &views.rover.monitor};
    c.nowMs = steadyMs();
    return c;
}

// What a plain log prints the view again for: states, fix types, staleness
// and correction health, not the ages and times that change every second.
// Called with the views' mutex held.
std::string linksSummary(const LinkStates& states, Views& views) {
    int64_t now = steadyMs();
    std::string key = std::to_string(states.base) + std::to_string(states.rover);
    for (const LinkMonitor* m : {&views.base.monitor, &views.rover.monitor}) {
        key += m->gga() ? fixQualityName(m->gga()->quality) : "-";
        key += m->stale(now) ? "s" : "l";
        key += m->correctionsOld() ? "o" : "f";
        key += m->correctionsLostAt() + (m->statusLine().empty() ? "" : "+");
    }
    return key;
}

// What the terminal shows: the screen for its size, the latest alarm on the
// highlighted line, and a bell when an alarm is new.
struct Display {
    bool colour = false;
    bool bell = false;
    bool clear = true;  // the next frame clears the screen first (start, resize)
    size_t alarmsSeen = 0;
    std::string alarm;
    int64_t alarmAtMs = 0;

    // True when an alarm came since the last call.
    bool newAlarm(const ConsoleLog& log) {
        auto [count, text] = log.latestAlarm();
        if (count == alarmsSeen) return false;
        alarmsSeen = count;
        alarm = text;
        alarmAtMs = steadyMs();
        return true;
    }
    std::string shownAlarm() const { return steadyMs() - alarmAtMs < kAlarmShownMs ? alarm : std::string(); }
};

// Draws the screen on a terminal: the links, the job under way, the alarm
// line, the log area and the line being typed.
void renderScreen(const LinkStates& states, Views& views, Jobs& jobs, ConsoleLog& log, Display& display,
                  const std::string& typed, const std::string& reconnecting) {
    ScreenSize size = terminalSize(STDOUT_FILENO);
    bool ring = display.newAlarm(log) && display.bell;
    std::vector<std::string> rows;
    {
        std::lock_guard lock(views.mutex);
        ScreenContent c = content(states, views);
        // While no job runs, a reconnect under way says where it stands.
        c.job = jobs.running() || reconnecting.empty() ? jobs.state() : reconnecting;
        c.alarm = display.shownAlarm();
        c.log = log.latest(static_cast<size_t>(size.rows));
        c.typed = typed;
        rows = screenRows(c, size, display.colour);
    }
    std::string out = display.clear ? "\x1b[2J\x1b[H" : "\x1b[H";
    display.clear = false;
    for (size_t i = 0; i < rows.size(); ++i) out += rows[i] + "\x1b[K" + (i + 1 < rows.size() ? "\n" : "");
    if (ring) out += "\a";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

// In a plain log: new log lines as they come, and the view again when its
// summary changed, or every ten seconds.
void renderLog(const LinkStates& states, Views& views, ConsoleLog& log, Display& display, std::string& lastShown,
               int64_t& lastShownMs) {
    for (const std::string& line : log.takeNew()) std::printf("%s\n", line.c_str());
    if (display.newAlarm(log) && display.bell) std::fputs("\a", stdout);
    std::lock_guard lock(views.mutex);
    std::string key = linksSummary(states, views);
    if (key != lastShown || steadyMs() - lastShownMs >= 10000) {
        lastShown = key;
        lastShownMs = steadyMs();
        std::fputs(plainLinks(content(states, views)).c_str(), stdout);
    }
    std::fflush(stdout);
}

// Logs every change of a link's state with its time; a link that was online
// and is no more is an alarm.
void followStates(const Exports& e, LinkStates& states, ConsoleLog& log) {
    for (auto [name, state, now] : {std::tuple{"base", &states.base, e.checkBaseStatus()},
                                    std::tuple{"rover", &states.rover, e.checkRoverStatus()}}) {
        if (now == *state) continue;
        bool lost = onlineState(*state) && !onlineState(now);
        log.add("monitor", std::string(name) + " link: " + linkStateLabel(*state) + " -> " + linkStateLabel(now) +
                               (lost ? ": link lost" : ""),
                lost);
        *state = now;
    }
}

// Ctrl-C, a hang-up or a kill ask the console to quit the way "q" does, so
// that the library is unloaded, the demo's simulator and caster are stopped
// and the terminal is given back as it was.
// A change of the terminal's size has the screen cleared and drawn anew at
// once (the signal ends the wait of the main loop).
volatile sig_atomic_t quitSignal = 0;
volatile sig_atomic_t resized = 0;

void askToQuit(int) { quitSignal = 1; }

void askToRedraw(int) { resized = 1; }

void quitOnSignals() {
    struct sigaction action {};
    action.sa_handler = askToQuit;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    action.sa_handler = askToRedraw;
    sigaction(SIGWINCH, &action, nullptr);
}

std::string ntripResult(int streaming) {
    return streaming == 1 ? "correction stream set up" : "no correction stream";
}

// Starts what a typed line asks for; returns false when it asks to quit.
bool runLine(const Exports& e, std::string line, Jobs& jobs, ConsoleLog& log) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return true;
    if (line == "q" || line == "quit") {
        if (!jobs.running()) return false;
        log.add("console", "still running: " + jobs.state() + "; q again once it is done");
        return true;
    }
    std::function<std::string()> job;
    if (line == "d" && e.selectDevices) {
        job = [&e] {
            e.selectDevices(nullptr);
            return std::string("device assignment closed");
        };
    } else if ((line == "n b" || line == "n r") && e.configureNtrip) {
        int receiver = line[2] == 'r';
        job = [&e, receiver] { return ntripResult(e.configureNtrip(nullptr, receiver)); };
    } else if (line.size() > 2 && (line[0] == 'b' || line[0] == 'r') && line[1] == ' ') {
        auto command = line[0] == 'b' ? e.BSetCommand : e.RSetCommand;
        if (command) {
            std::string text = line.substr(2);
            job = [command, text]() mutable { return "result " + std::to_string(command(text.data())); };
        }
    } else {
        log.add("console", "unknown input \"" + line + "\": type b CMD, r CMD, d, n b, n r or q");
        return true;
    }
    if (!job) {
        log.add("console", "this library does not export what \"" + line + "\" needs");
    } else if (!jobs.start(line, std::move(job))) {
        log.add("console", "\"" + line + "\" not started: " + jobs.state());
    }
    return true;
}

// The dialog script of the demo's NTRIP flow for the rover: the main dialog
// with the demo caster, Conectar, the demo's mount point, Conectar, and the
// message that the stream is set up.
std::string demoNtripScript() {
    return std::string(
               "# gnsslink-console --demo --ntrip: the rover's NTRIP flow\n"
               "dialog 105\n"
               "wait 1026 \"Demo caster\"\n"
               "click 1001\n"
               "dialog 106\n"
               "select 1024 \"") +
           kCasterMount +
           "\"\n"
           "click 1001\n"
           "message \"GSM configurado correctamente\" ok\n";
}

// The factor GNSSLINK_TIME_SCALE applies to the library's sleeps and
// time-outs; the console's own timers follow it, so tests run an hour fast.
double timeScale() {
    const char* setting = std::getenv("GNSSLINK_TIME_SCALE");
    double factor = setting ? std::atof(setting) : 1.0;
    return factor > 0 ? factor : 1.0;
}

// Sets a receiver's correction stream up again once its corrections are
// lost, as the plan of each receiver allows: a run of configureNtrip that the
// script front end drives while the script file exists (the combined
// GNSSLINK_UI setting), as a job like any other, so it never runs while a
// dialog of the user is open and the reads go on beside it.
class Reconnector {
public:
    Reconnector(ReconnectRules rules, double scale, ConsoleLog& log)
        : scale_(scale),
          log_(log),
          random_(std::random_device{}()),
          plans_{ReconnectPlan(rules, [this] { return spread_(random_); }),
                 ReconnectPlan(rules, [this] { return spread_(random_); })},
          stepTimeoutS_(std::max(180, static_cast<int>(std::ceil(5 / scale)))) {}

    void setScript(std::string path) { script_ = std::move(path); }
    // The console turned the library's info lines on for its reconnects.
    void setRaisedLogLevel() { raisedLogLevel_ = true; }
    bool raisedLogLevel() const { return raisedLogLevel_; }
    const std::string& script() const { return script_; }
    // The console's clock: milliseconds with the time scale applied.
    int64_t nowMs() const { return static_cast<int64_t>(static_cast<double>(steadyMs()) / scale_); }

    // A line of the library's diagnostics, on the capture's thread: which
    // stream was set up, which was refused for good; an error of the modem
    // or the caster during an attempt withdraws its script, so the dialogs
    // close at once rather than at the script's bound.
    void libraryLine(const std::string& line) {
        StreamNews news = readStreamNews(line);
        std::lock_guard lock(mutex_);
        if (news.kind == StreamNews::SetUp) plans_[news.receiver].streamSetUp(news.mountPoint, nowMs());
        if (news.kind == StreamNews::RefusedForGood) plans_[news.receiver].refusedForGood(news.why);
        bool failed = line.find(" error gsm: ") != std::string::npos || line.find(" error ntrip: ") != std::string::npos;
        if (attempting_ >= 0 && failed) std::remove(script_.c_str());
    }

    // From the main loop: starts an attempt that is due when no job runs.
    void poll(const Exports& e, Views& views, const LinkStates& states, Jobs& jobs) {
        if (script_.empty() || !e.configureNtrip || jobs.running()) return;
        for (int receiver : {0, 1}) {
            bool lost;
            {
                std::lock_guard lock(views.mutex);
                lost = !(receiver == 0 ? views.base : views.rover).monitor.correctionsLostAt().empty();
            }
            bool reachable = onlineState(receiver == 0 ? states.base : states.rover);
            std::string mount;
            int attempt;
            {
                std::lock_guard lock(mutex_);
                ReconnectPlan& plan = plans_[receiver];
                if (!plan.due(lost, reachable, nowMs())) continue;
                mount = plan.mountPoint();
                attempt = plan.attemptStarted(nowMs());
                attempting_ = receiver;
            }
            std::ofstream(script_) << reconnectScript(mount, stepTimeoutS_);
            std::string what = std::string(kNames[receiver]) + ": reconnect to " + mount + ", attempt " +
                               std::to_string(attempt);
            jobs.start(what, [this, &e, receiver, mount, attempt] {
                int result = e.configureNtrip(nullptr, receiver);
                std::remove(script_.c_str());
                ended(receiver, mount, attempt, result);
                return ntripResult(result);
            });
            return;
        }
    }

    // What the view shows of the receivers' reconnects, empty when nothing.
    std::string status() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (int receiver : {0, 1}) {
            std::string one = plans_[receiver].status(nowMs());
            if (one.empty()) continue;
            text += (text.empty() ? "" : "; ") + std::string(kNames[receiver]) + ": " + one;
        }
        return text;
    }

private:
    static constexpr const char* kNames[2] = {"base", "rover"};

    void ended(int receiver, const std::string& mount, int attempt, int result) {
        std::lock_guard lock(mutex_);
        attempting_ = -1;
        ReconnectPlan& plan = plans_[receiver];
        std::string who = std::string(kNames[receiver]) + ": reconnect to " + mount + ", attempt " +
                          std::to_string(attempt) + ": ";
        if (result == 1) {
            plan.streamSetUp(mount, nowMs());
            log_.add("reconnect", who + "correction stream set up");
        } else if (plan.stopped()) {
            log_.add("reconnect", who + "refused: " + plan.stoppedWhy() + "; no more attempts", true);
        } else {
            plan.attemptFailed(nowMs());
            log_.add("reconnect", who + "failed; " + plan.status(nowMs()));
        }
    }

    double scale_;
    ConsoleLog& log_;
    std::mutex mutex_;
    std::mt19937 random_;
    std::uniform_real_distribution<double> spread_{0.0, 1.0};
    ReconnectPlan plans_[2];
    int attempting_ = -1;
    int stepTimeoutS_;
    std::string script_;
    bool raisedLogLevel_ = false;
};

// A folder of the console's own in TMPDIR, removed with what it holds.
class ScratchFolder {
public:
    ~ScratchFolder() {
        for (const std::string& file : files_) std::remove(file.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    // Makes it on first use; empty when it cannot be made.
    const std::string& path() {
        if (!path_.empty() || tried_) return path_;
        tried_ = true;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gnsslink-console-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
        return path_;
    }
    // A file in it, removed with it.
    std::string file(const std::string& name) {
        if (path().empty()) return {};
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    bool tried_ = false;
    std::vector<std::string> files_;
};

bool displaySet() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

// Sets the library's dialog settings before it is loaded (nobody changes the
// environment once library threads read it): the demo's NTRIP script, and
// for the reconnects the combined setting, which follows the console's
// script while its file exists and the front end the user had otherwise,
// with a transcript for the log and the info line that names each stream's
// mount point. Returns notes for the log.
std::vector<std::string> prepareDialogs(const Options& o, Demo& demo, ScratchFolder& scratch,
                                        Reconnector& reconnector) {
    std::vector<std::string> notes;
    std::string script = o.demo ? demo.folder() + "/ntrip-script" : scratch.file("ntrip-script");
    std::string transcript = o.demo ? demo.folder() + "/transcript" : scratch.file("transcript");
    if (o.ntrip) std::ofstream(script) << demoNtripScript();
    std::string ui = std::getenv("GNSSLINK_UI") ? std::getenv("GNSSLINK_UI") : "";
    // The front end for the user's dialogs: the one asked for, else the
    // library's default.
    std::string other = ui == "qt" || ui == "headless" ? ui : displaySet() && ui.empty() ? "qt" : "headless";
    bool ownScript = ui.rfind("script:", 0) == 0;
    // An integrator's combined setting names the script the console writes.
    size_t bar = ui.rfind('|');
    if (ownScript && !o.ntrip && bar != std::string::npos && bar > 7 &&
        (ui.substr(bar + 1) == "qt" || ui.substr(bar + 1) == "headless")) {
        script = ui.substr(7, bar - 7);
        other = ui.substr(bar + 1);
        ownScript = false;
    }
    if (!o.reconnect.on || script.empty() || ownScript) {
        if (o.reconnect.on && ownScript) notes.push_back("reconnect off: GNSSLINK_UI names a dialog script already");
        if (o.reconnect.on && script.empty()) notes.push_back("reconnect off: no folder for its dialog script");
        if (o.ntrip) {
            setenv("GNSSLINK_UI", ("script:" + script).c_str(), 1);
            setenv("GNSSLINK_UI_TRANSCRIPT", transcript.c_str(), 1);
        }
        return notes;
    }
    setenv("GNSSLINK_UI", ("script:" + script + "|" + other).c_str(), 1);
    if (!std::getenv("GNSSLINK_UI_TRANSCRIPT")) setenv("GNSSLINK_UI_TRANSCRIPT", transcript.c_str(), 1);
    reconnector.setScript(script);
    const char* level = std::getenv("GNSSLINK_LOG_LEVEL");
    const char* sink = std::getenv("GNSSLINK_LOG");
    if (!level) {
        setenv("GNSSLINK_LOG_LEVEL", "info", 1);
        reconnector.setRaisedLogLevel();
    }
    if ((level && std::string(level) != "info" && std::string(level) != "debug") ||
        (sink && std::string(sink) != "stderr"))
        notes.push_back("reconnect off in effect: the library's info lines, which name each stream's mount "
                        "point, do not reach the console (GNSSLINK_LOG, GNSSLINK_LOG_LEVEL)");
    return notes;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (auto exitCode = readOptions(argc, argv, options)) return *exitCode;

    quitOnSignals();
    ConsoleLog log;
    std::string problem;
    if (!options.logFile.empty() && !log.openFile(options.logFile, problem)) {
        std::fprintf(stderr, "gnsslink-console: --log %s\n", problem.c_str());
        return 2;
    }
    Views views;
    for (Link* link : {&views.base, &views.rover}) {
        if (options.recordDir.empty()) continue;
        std::string path = options.recordDir + "/" + link->name + ".nmea";
        link->record.open(path, std::ios::binary | std::ios::app);
        if (!link->record) {
            std::fprintf(stderr, "gnsslink-console: --record: %s cannot be written\n", path.c_str());
            return 2;
        }
    }
    Demo demoSetup;
    std::string demoNote;
    if (options.demo && !demoSetup.start(options.simulatorPath, options.recordingPath, demoNote)) return 1;
    Reconnector reconnector(options.reconnect, timeScale(), log);
    ScratchFolder scratch;
    std::vector<std::string> notes = prepareDialogs(options, demoSetup, scratch, reconnector);
    bool demoScriptPending = options.ntrip;
    std::unique_ptr<FileTail> transcript;
    if (const char* path = std::getenv("GNSSLINK_UI_TRANSCRIPT")) transcript = std::make_unique<FileTail>(path);

    void* library = dlopen(options.libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    Exports e{};
    if (!library || !loadExports(library, e)) {
        std::fprintf(stderr, "gnsslink-console: cannot load %s: %s\n", options.libraryPath.c_str(),
                     library ? "exports missing" : dlerror());
        return 1;
    }

    bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    // From here on what the library writes to standard error goes to the log.
    // Info lines the console asked for only for its reconnects stay out of
    // the log, but for the NTRIP ones.
    bool infoForReconnects = reconnector.raisedLogLevel();
    auto capture = std::make_unique<StderrCapture>(log, "library", [&](const std::string& line) {
        reconnector.libraryLine(line);
        return !infoForReconnects || line.find(" gnsslink info ") == std::string::npos ||
               line.find(" gnsslink info ntrip: ") != std::string::npos;
    });
    auto showTranscript = [&] {
        if (transcript)
            for (const std::string& line : transcript->newLines()) log.add("dialogs", line);
    };
    Jobs jobs(log, showTranscript);
    if (options.demo) log.add("console", "demo: base GPS1 on emulated Bluetooth, rover GPS2 on the cable (pty)");
    if (!demoNote.empty()) log.add("console", "demo: " + demoNote);
    for (const std::string& note : notes) log.add("console", note);
    e.DllLoad();
    std::atomic<bool> quit{false};
    std::thread baseReader(readLink, 0, std::cref(e), std::ref(views), std::ref(log), std::cref(quit));
    std::thread roverReader(readLink, 1, std::cref(e), std::ref(views), std::ref(log), std::cref(quit));

    RawTerminal terminal(interactive);
    Display display;
    display.colour = colourWanted(STDOUT_FILENO, options.noColour);
    display.bell = isatty(STDOUT_FILENO);
    LinkStates states;
    std::string pending, lastShown;
    int64_t lastShownMs = 0;
    bool inputOpen = true;
    bool ntripStarted = false;
    auto start = std::chrono::steady_clock::now();
    for (bool running = true; running;) {
        showTranscript();
        followStates(e, states, log);
        if (options.ntrip && !ntripStarted && onlineState(states.base) && onlineState(states.rover)) {
            ntripStarted = true;
            runLine(e, "n r", jobs, log);
        }
        // The demo's own flow has its script only while it runs.
        if (demoScriptPending && ntripStarted && !jobs.running()) {
            demoScriptPending = false;
            if (!reconnector.script().empty()) std::remove(reconnector.script().c_str());
        }
        reconnector.poll(e, views, states, jobs);
        if (resized) {
            resized = 0;
            display.clear = true;
        }
        if (interactive) renderScreen(states, views, jobs, log, display, pending, reconnector.status());
        // Once the input has ended, the poll only paces the refresh.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, inputOpen ? 1 : 0, interactive ? 250 : 500) > 0) {
            char buffer[256];
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            // The end of the input leaves the quitting to q, a signal or --seconds.
            if (n <= 0) inputOpen = false;
            for (ssize_t i = 0; i < n && running; ++i) {
                char c = buffer[i];
                if (c == '\n' || c == '\r') {
                    running = runLine(e, pending, jobs, log);
                    pending.clear();
                } else if (c == 0x7f || c == '\b') {
                    if (!pending.empty()) pending.pop_back();
                } else if (c >= ' ' && pending.size() < 200) {
                    pending += c;
                }
            }
        }
        if (!interactive) renderLog(states, views, log, display, lastShown, lastShownMs);
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (options.seconds > 0 && elapsed >= std::chrono::seconds(options.seconds)) running = false;
        if (quitSignal) running = false;
    }
    quit = true;
    e.DllUnload();  // ends a read, and a command, that waits on a link
    baseReader.join();
    roverReader.join();
    // A dialog that waits for a person does not end by itself: the console
    // leaves without unloading the library under it.
    bool jobEnded = jobs.waitEnd(10000);
    showTranscript();
    capture.reset();
    if (!interactive) renderLog(states, views, log, display, lastShown, lastShownMs);
    if (!jobEnded) {
        std::fprintf(stderr, "gnsslink-console: %s did not end; quitting without it\n", jobs.state().c_str());
        terminal.restore();
        demoSetup.stop();
        std::fflush(stdout);
        _exit(1);
    }
    jobs.join();
    std::printf("\nunloaded\n");
    dlclose(library);
    return 0;
}
