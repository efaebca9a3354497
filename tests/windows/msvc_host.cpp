// SPDX-License-Identifier: BSD-2-Clause
// An application of the MSVC ABI, as the field software on Windows tablets
// is: built with clang for the *-pc-windows-msvc target and linked by
// lld-link, without any C run-time (none comes with Debian), so it speaks
// to Windows through kernel32 alone. It imports the thirteen exports of
// gnsslink.dll under their decorated names (GNSSLINK_DYNAMIC: finds them with
// GetProcAddress instead) and runs one task, named by GNSSLINK_HOST_TASK:
//   imports              the exports resolve, the status before DllLoad is 0
//   startup              DllLoad; wait until the base and rover states are
//                        GNSSLINK_HOST_BASE and GNSSLINK_HOST_ROVER; read
//                        NMEA from each link that is online; a command
//                        string on each; DllUnload
//   ntrip                DllLoad; wait for the rover; configureNtrip(0, 1)
//                        must return 1; DllUnload
//   exit-without-unload  DllLoad, then leave the process without DllUnload
//   free-without-unload  (GNSSLINK_DYNAMIC) DllLoad, then FreeLibrary without
//                        DllUnload; the process goes on
// GNSSLINK_HOST_WAIT_S bounds each wait (default 60). Exit code 0 on
// success; what happened goes to standard output.
#include "gnsslink/gnsslink.h"

extern "C" {
using Handle = void*;
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char*, char*, unsigned long);
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long);
__declspec(dllimport) int __stdcall WriteFile(Handle, const void*, unsigned long, unsigned long*, void*);
__declspec(dllimport) void __stdcall Sleep(unsigned long);
__declspec(dllimport) void __stdcall ExitProcess(unsigned);
__declspec(dllimport) unsigned long long __stdcall GetTickCount64();
__declspec(dllimport) Handle __stdcall LoadLibraryW(const wchar_t*);
__declspec(dllimport) void* __stdcall GetProcAddress(Handle, const char*);
__declspec(dllimport) int __stdcall FreeLibrary(Handle);

// What the compiler may call for plain loops and zero-filled arrays.
void* memset(void* to, int value, decltype(sizeof 0) count) {
    auto* bytes = static_cast<volatile unsigned char*>(to);
    for (decltype(count) i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(value);
    return to;
}
void* memcpy(void* to, const void* from, decltype(sizeof 0) count) {
    auto* out = static_cast<volatile unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    for (decltype(count) i = 0; i < count; ++i) out[i] = in[i];
    return to;
}
int _fltused = 0;
}

namespace {

constexpr unsigned long kStdOutput = static_cast<unsigned long>(-11);

int length(const char* text) {
    int n = 0;
    while (text[n]) ++n;
    return n;
}

void say(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(kStdOutput), text, static_cast<unsigned long>(length(text)), &written, nullptr);
}

void sayNumber(long long value) {
    char digits[24];
    int at = sizeof digits - 1;
    digits[at] = '\0';
    bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative) digits[--at] = '-';
    say(digits + at);
}

bool equal(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

bool contains(const char* text, const char* part) {
    for (; *text; ++text) {
        int i = 0;
        while (part[i] && text[i] == part[i]) ++i;
        if (!part[i]) return true;
    }
    return false;
}

int setting(const char* name, char* value, unsigned long size) {
    unsigned long n = GetEnvironmentVariableA(name, value, size);
    if (n == 0 || n >= size) value[0] = '\0';
    return static_cast<int>(n < size ? n : 0);
}

int numberSetting(const char* name, int fallback) {
    char text[16];
    if (!setting(name, text, sizeof text)) return fallback;
    int value = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c) value = value * 10 + (*c - '0');
    return value;
}

// The exports, bound at load time or found by name.
struct Exports {
    void (*dllLoad)();
    void (*dllUnload)();
    int (*checkBaseStatus)();
    int (*checkRoverStatus)();
    void (*bSendCmd)(char*);
    void (*rSendCmd)(char*);
    void (*clearBaseBuffer)();
    int (*bSetCommand)(char*);
    int (*rSetCommand)(char*);
    int (*bRead)(char*, int);
    int (*rRead)(char*, int);
    int (*selectDevices)(HWND);
    int (*configureNtrip)(HWND, int);
};

#if defined(GNSSLINK_DYNAMIC)
Handle library = nullptr;

// Every decorated name must be there: each is looked up, and each missing
// one said.
template <class Function>
int find(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(GetProcAddress(library, name));
    if (!function) {
        say("missing export ");
        say(name);
        say("\n");
    }
    return function != nullptr ? 1 : 0;
}

bool bindExports(Exports& e) {
    library = LoadLibraryW(L"gnsslink.dll");
    if (!library) {
        say("gnsslink.dll does not load\n");
        return false;
    }
#if defined(_WIN64)
#define GNSSLINK_PTR "PEA"
#else
#define GNSSLINK_PTR "PA"
#endif
    const int found = find(e.dllLoad, "?DllLoad@@YAXXZ") + find(e.dllUnload, "?DllUnload@@YAXXZ") +
           find(e.checkBaseStatus, "?checkBaseStatus@@YAHXZ") + find(e.checkRoverStatus, "?checkRoverStatus@@YAHXZ") +
           find(e.bSendCmd, "?BSendCmd@@YAX" GNSSLINK_PTR "D@Z") + find(e.rSendCmd, "?RSendCmd@@YAX" GNSSLINK_PTR "D@Z") +
           find(e.clearBaseBuffer, "?clearBaseBuffer@@YAXXZ") +
           find(e.bSetCommand, "?BSetCommand@@YAH" GNSSLINK_PTR "D@Z") +
           find(e.rSetCommand, "?RSetCommand@@YAH" GNSSLINK_PTR "D@Z") +
           find(e.bRead, "?BRead@@YAH" GNSSLINK_PTR "DH@Z") + find(e.rRead, "?RRead@@YAH" GNSSLINK_PTR "DH@Z") +
           find(e.selectDevices, "?selectDevices@@YAH" GNSSLINK_PTR "UHWND__@@@Z") +
           find(e.configureNtrip, "?configureNtrip@@YAH" GNSSLINK_PTR "UHWND__@@H@Z");
    return found == 13;
}
#else
bool bindExports(Exports& e) {
    e = Exports{DllLoad,     DllUnload,   checkBaseStatus, checkRoverStatus, BSendCmd,      RSendCmd,     clearBaseBuffer,
                BSetCommand, RSetCommand, BRead,           RRead,            selectDevices, configureNtrip};
    return true;
}
#endif

unsigned long long waitMs() { return 1000ull * static_cast<unsigned long long>(numberSetting("GNSSLINK_HOST_WAIT_S", 60)); }

bool waitForStates(const Exports& e, int base, int rover) {
    const unsigned long long deadline = GetTickCount64() + waitMs();
    while (e.checkBaseStatus() != base || e.checkRoverStatus() != rover) {
        if (GetTickCount64() > deadline) return false;
        Sleep(100);
    }
    return true;
}

void sayStates(const Exports& e) {
    say("base ");
    sayNumber(e.checkBaseStatus());
    say(" rover ");
    sayNumber(e.checkRoverStatus());
    say("\n");
}

// Reads until a GGA sentence came, within the wait.
bool readsNmea(int (*read)(char*, int), const char* which) {
    const unsigned long long deadline = GetTickCount64() + waitMs();
    char buffer[1024];
    while (GetTickCount64() < deadline) {
        if (read(buffer, sizeof buffer - 1) == 1) {
            buffer[sizeof buffer - 1] = '\0';
            if (contains(buffer, "GGA")) {
                say(which);
                say(": NMEA read\n");
                return true;
            }
        }
    }
    say(which);
    say(": no GGA within the wait\n");
    return false;
}

bool runStartup(const Exports& e) {
    const int base = numberSetting("GNSSLINK_HOST_BASE", 0);
    const int rover = numberSetting("GNSSLINK_HOST_ROVER", 0);
    e.dllLoad();
    bool ok = waitForStates(e, base, rover);
    sayStates(e);
    char command[] = "2,3";
    if (ok && (base == GNSSLINK_BT_ONLINE || base == GNSSLINK_CABLE_ONLINE))
        ok = e.bSetCommand(command) == 1 && readsNmea(e.bRead, "base");
    if (ok && (rover == GNSSLINK_BT_ONLINE || rover == GNSSLINK_CABLE_ONLINE))
        ok = e.rSetCommand(command) == 1 && readsNmea(e.rRead, "rover");
    const unsigned long long before = GetTickCount64();
    e.dllUnload();
    say("DllUnload took ");
    sayNumber(static_cast<long long>(GetTickCount64() - before));
    say(" ms\n");
    return ok;
}

bool runNtrip(const Exports& e) {
    e.dllLoad();
    bool ok = waitForStates(e, GNSSLINK_UNASSIGNED, numberSetting("GNSSLINK_HOST_ROVER", GNSSLINK_CABLE_ONLINE));
    sayStates(e);
    int result = ok ? e.configureNtrip(nullptr, 1) : 0;
    say("configureNtrip returned ");
    sayNumber(result);
    say("\n");
    e.dllUnload();
    return result == 1;
}

int run() {
    Exports e{};
    if (!bindExports(e)) return 2;
    char task[32];
    setting("GNSSLINK_HOST_TASK", task, sizeof task);
    if (equal(task, "imports")) {
        say("status before DllLoad: ");
        sayNumber(e.checkBaseStatus());
        say("\n");
        return e.checkBaseStatus() == 0 && e.checkRoverStatus() == 0 ? 0 : 1;
    }
    if (equal(task, "startup")) return runStartup(e) ? 0 : 1;
    if (equal(task, "ntrip")) return runNtrip(e) ? 0 : 1;
    if (equal(task, "exit-without-unload")) {
        e.dllLoad();
        Sleep(500);
        say("leaving without DllUnload\n");
        return 0;
    }
#if defined(GNSSLINK_DYNAMIC)
    if (equal(task, "free-without-unload")) {
        e.dllLoad();
        Sleep(500);
        FreeLibrary(library);
        say("freed without DllUnload\n");
        Sleep(500);
        say("still running\n");
        return 0;
    }
#endif
    say("unknown GNSSLINK_HOST_TASK\n");
    return 2;
}

}  // namespace

extern "C" void mainCRTStartup() { ExitProcess(static_cast<unsigned>(run())); }
