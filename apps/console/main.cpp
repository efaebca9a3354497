// gnsslink-console: a terminal host for libgnsslink.so. It loads the library
// as the surveying application does, shows both links live and sends the
// command strings typed by the user.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "demo.h"
#include "nmea_view.h"

namespace {

const char kUsage[] =
    "Usage: gnsslink-console [--demo] [--library PATH] [--simulator PATH] [--recording PATH] [--seconds N]\n"
    "       gnsslink-console --help | --version\n"
    "\n"
    "Loads libgnsslink.so, starts it and shows the base and rover links live.\n"
    "Type a command string for a receiver and press Enter:\n"
    "  b 2,3,4              to the base (BSetCommand)\n"
    "  r 12[GPGGA,COM1,5]   to the rover (RSetCommand)\n"
    "  d                    assign the devices (selectDevices)\n"
    "  n b, n r             NTRIP corrections for the base or the rover (configureNtrip)\n"
    "  q                    unload the library and quit\n"
    "\n"
    "  --demo        start gnssbox-sim with a base on emulated Bluetooth and a\n"
    "                rover on a pty, with a scratch storage card for them\n"
    "  --library     the library to load (default: the one installed with this program)\n"
    "  --simulator   gnssbox-sim for --demo (default: the one installed with this program)\n"
    "  --recording   the RTCM 3 recording the demo's NTRIP caster serves\n"
    "                (default: the one installed with this program)\n"
    "  --seconds N   quit by itself after N seconds (for scripts)\n"
    "  --help        shows this text\n"
    "  --version     shows the version\n";

const char* const kStateNames[] = {"Unassigned", "BtConnect",   "BtOnline",
                                   "BtLost",     "CableOnline", "CableProbe"};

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

const char* stateName(int state) {
    return state >= 0 && state < 6 ? kStateNames[state] : "?";
}

bool online(int state) { return state == 2 || state == 4; }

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

// Both receivers' latest output, filled by the reader thread.
struct Views {
    std::mutex mutex;
    ReceiverView base, rover;
};

// Reads whichever link is online, as an application polls BRead and RRead.
// A link that is not online is left to the supervisor.
void readLinks(const Exports& e, Views& views, const std::atomic<bool>& quit) {
    char buffer[4096];
    while (!quit) {
        bool readAny = false;
        for (int link = 0; link < 2 && !quit; ++link) {
            int state = link == 0 ? e.checkBaseStatus() : e.checkRoverStatus();
            auto read = link == 0 ? e.BRead : e.RRead;
            if (!read || !online(state)) continue;
            readAny = true;
            if (read(buffer, sizeof buffer - 1) == 0) continue;
            buffer[sizeof buffer - 1] = 0;
            std::lock_guard lock(views.mutex);
            (link == 0 ? views.base : views.rover).add(buffer);
        }
        if (!readAny) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Clears the rest of the line on a terminal; nothing in a log.
const char* eraseLine(bool interactive) { return interactive ? "\x1b[K" : ""; }

template <class... Args>
void appendf(std::string& out, const char* format, Args... args) {
    char line[512];
    int n = std::snprintf(line, sizeof line, format, args...);
    if (n > 0) out.append(line, std::min<size_t>(n, sizeof line - 1));
}

void printLink(std::string& out, const char* label, int state, const ReceiverView& view, bool interactive) {
    const char* erase = eraseLine(interactive);
    appendf(out, "%s%-6s %-12s", erase, label, stateName(state));
    if (const auto& fix = view.gga()) {
        appendf(out, "%-9s sats %2d  lat %11.7f  lon %12.7f  h %7.2f m  age %s", fixQualityName(fix->quality),
                fix->satellites, fix->latitude, fix->longitude, fix->height,
                fix->age.empty() ? "-" : fix->age.c_str());
    } else {
        out += "no position yet";
    }
    appendf(out, "\n%s       %s\n", erase,
            view.statusLine().empty() ? "(no status line yet)" : view.statusLine().c_str());
}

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
    ~RawTerminal() {
        if (on_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }

private:
    termios saved_{};  // before on_: filled while on_ is initialised
    bool on_;
};

// Draws the screen on a terminal; in a log, writes the view again only when
// it has changed, so that a long run stays readable.
void render(const Exports& e, Views& views, const std::string& message, const std::string& typed,
            bool interactive, std::string& lastShown) {
    std::string out;
    {
        std::lock_guard lock(views.mutex);
        printLink(out, "Base", e.checkBaseStatus(), views.base, interactive);
        printLink(out, "Rover", e.checkRoverStatus(), views.rover, interactive);
    }
    if (!interactive) {
        if (!message.empty()) out += message + "\n";
        if (out == lastShown) return;
        lastShown = out;
    } else {
        const char* erase = eraseLine(true);
        out = std::string("\x1b[H") + erase +
              "gnsslink console   b CMD: base command   r CMD: rover command   d: devices   n b|r: NTRIP   q: quit\n" + erase +
              "\n" + out + erase + "\n" + erase + message + "\n" + erase + "> " + typed;
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

// Ctrl-C, a hang-up or a kill ask the console to quit the way "q" does, so
// that the library is unloaded, the demo's simulator and caster are stopped
// and the terminal is given back as it was.
volatile sig_atomic_t quitSignal = 0;

void askToQuit(int) { quitSignal = 1; }

void quitOnSignals() {
    struct sigaction action {};
    action.sa_handler = askToQuit;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Runs a typed line; returns false when it asks to quit.
bool runLine(const Exports& e, std::string line, std::string& message) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line == "q" || line == "quit") return false;
    if (line == "d") {
        if (!e.selectDevices) {
            message = "this library has no device dialog";
        } else {
            e.selectDevices(nullptr);
            message = "device assignment closed";
        }
        return true;
    }
    if (line == "n b" || line == "n r") {
        if (!e.configureNtrip) {
            message = "this library has no NTRIP dialog";
        } else {
            int streaming = e.configureNtrip(nullptr, line[2] == 'r');
            message = std::string(line[2] == 'r' ? "rover" : "base") +
                      (streaming ? ": correction stream set up" : ": no correction stream");
        }
        return true;
    }
    if (line.size() > 2 && (line[0] == 'b' || line[0] == 'r') && line[1] == ' ') {
        auto command = line[0] == 'b' ? e.BSetCommand : e.RSetCommand;
        std::string text = line.substr(2);
        if (!command) {
            message = "this library has no command exports";
        } else {
            command(text.data());
            message = std::string(line[0] == 'b' ? "base" : "rover") + " ran " + text;
        }
    } else if (!line.empty()) {
        message = "unknown input: type b CMD, r CMD, d or q";
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = programFolder();
    std::string libraryPath = folder + GNSSLINK_INSTALLED_LIBRARY;
    std::string simulatorPath = folder + GNSSLINK_INSTALLED_SIMULATOR;
    std::string recordingPath = folder + GNSSLINK_INSTALLED_RECORDING;
    bool demo = false;
    int seconds = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--demo") {
            demo = true;
        } else if ((arg == "--library" || arg == "--simulator" || arg == "--recording" || arg == "--seconds") &&
                   i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--library") libraryPath = value;
            if (arg == "--simulator") simulatorPath = value;
            if (arg == "--recording") recordingPath = value;
            if (arg == "--seconds") seconds = std::atoi(value.c_str());
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("gnsslink-console " GNSSLINK_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "gnsslink-console: unknown option %s\n\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }

    quitOnSignals();
    Demo demoSetup;
    if (demo && !demoSetup.start(simulatorPath, recordingPath)) return 1;
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    Exports e{};
    if (!library || !loadExports(library, e)) {
        std::fprintf(stderr, "gnsslink-console: cannot load %s: %s (--library names another)\n",
                     libraryPath.c_str(), library ? "exports missing" : dlerror());
        return 1;
    }

    bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    e.DllLoad();
    Views views;
    std::atomic<bool> quit{false};
    std::thread reader(readLinks, std::cref(e), std::ref(views), std::cref(quit));

    RawTerminal terminal(interactive);
    if (interactive) std::printf("\x1b[2J");
    std::string message = demo ? "demo: base GPS1 on emulated Bluetooth, rover GPS2 on the cable (pty)" : "";
    std::string pending, lastShown;
    bool inputOpen = true;
    auto start = std::chrono::steady_clock::now();
    for (bool running = true; running;) {
        if (interactive) render(e, views, message, pending, true, lastShown);
        // Once the input has ended, the poll only paces the refresh.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, inputOpen ? 1 : 0, interactive ? 250 : 1000) > 0) {
            char buffer[256];
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                inputOpen = false;
                if (!interactive && seconds < 0) running = false;
            }
            for (ssize_t i = 0; i < n && running; ++i) {
                char c = buffer[i];
                if (c == '\n' || c == '\r') {
                    running = runLine(e, pending, message);
                    pending.clear();
                } else if (c == 0x7f || c == '\b') {
                    if (!pending.empty()) pending.pop_back();
                } else if (c >= ' ' && pending.size() < 200) {
                    pending += c;
                }
            }
        }
        if (!interactive) render(e, views, message, pending, false, lastShown);
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (seconds >= 0 && elapsed >= std::chrono::seconds(seconds)) running = false;
        if (quitSignal) running = false;
    }
    quit = true;
    e.DllUnload();  // ends a read that waits on a link
    reader.join();
    std::printf("\nunloaded\n");
    dlclose(library);
    return 0;
}
