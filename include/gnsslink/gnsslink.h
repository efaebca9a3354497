// SPDX-License-Identifier: BSD-2-Clause
// gnsslink: keeps a GNSS base and rover receiver connected over Bluetooth
// RFCOMM or the serial port, runs receiver commands and hands their output
// to the application.
//
// Threads. The exports may be called from several threads at once, as a
// surveying application does: a thread per receiver looping on BRead or
// RRead, beside a thread that runs commands and dialogs. What each waits for:
// - Each receiver has one conversation at a time. A command string, a dialog
//   that talks to a receiver or its modem (the device search, the NTRIP
//   download and stream request) and the library's own initialisation of a
//   receiver hold that receiver for their whole length: one that finds it
//   held waits until the other has ended, and before its first send it
//   waits for a read in progress on it to end (at most that read's 500 ms).
//   No reply of such an exchange is handed to a read.
// - BRead / RRead never wait for an exchange: while the receiver is held
//   they return 1 with an empty text after at most 500 ms. Reads of one
//   receiver from several threads take turns (each waits at most 500 ms).
//   The base and the rover never wait for each other.
// - BSendCmd / RSendCmd send beside anything else.
// - selectDevices and configureNtrip run their modal loops on the calling
//   thread; one configureNtrip at a time (a second returns 0 at once).
// - DllLoad and DllUnload: from one thread, not beside each other. DllUnload
//   ends every call in progress within about a second; the host may unload
//   the library (dlclose) once DllUnload and its own calls have returned.
// The link-state exports (checkBaseStatus, checkRoverStatus) may be called
// from any thread at any time, also before DllLoad and after DllUnload. No
// export throws: a failure inside the library (memory running out, for one)
// ends the call with its failure result, noted in one line in the library's
// diagnostics (GNSSLINK_LOG).
//
// A C++ header for C++17 and later: the exports keep their C++ names and
// signatures (link with -lgnsslink, pkg-config gnsslink, or the CMake target
// gnsslink::gnsslink). On Windows, gnsslink.dll exports them under their
// MSVC-decorated names (?DllLoad@@YAXXZ and so on), as an MSVC-compiled
// application imports them through this header.
#pragma once

#ifndef __cplusplus
#error "gnsslink.h is a C++ header (C++17 or later): the exports have C++ linkage; compile with a C++ compiler"
#endif

#if defined(GNSSLINK_BUILDING) && !defined(_WIN32)
#define GNSSLINK_API __attribute__((visibility("default")))
#else
#define GNSSLINK_API
#endif

// Opaque window handle of the host's windowing system.
struct HWND__;
typedef HWND__* HWND;

// Link states, as returned by checkBaseStatus and checkRoverStatus.
enum GnsslinkState {
    GNSSLINK_UNASSIGNED = 0,    // no receiver assigned
    GNSSLINK_BT_CONNECT = 1,    // Bluetooth receiver assigned, connecting at the next round
    GNSSLINK_BT_ONLINE = 2,     // Bluetooth connection open, receiver initialised
    GNSSLINK_BT_LOST = 3,       // Bluetooth connection failed or lost
    GNSSLINK_CABLE_ONLINE = 4,  // cable receiver answering at the port's rate
    GNSSLINK_CABLE_PROBE = 5,   // cable receiver being probed at 9600 and 57600 baud
};

// Starts the library: the link supervisor thread, the pairing file
// ("\Storage Card\Program Files\VarnelGPS\btaddrs") read into the link
// table, the Bluetooth radio switched on. Returns at once; the links connect
// in the background. Call once; a second call while running does nothing.
GNSSLINK_API void DllLoad();

// Stops the library: ends the supervisor (also in the middle of a connect or
// a receiver initialisation), closes both links' sockets and the serial port.
// Returns within about a second; afterwards no thread of the library runs.
// From its start every wait and sleep of the library ends at once, so a call
// that another application thread is making (a command string, a send, a
// read) returns within about a second too; an open dialog or message box
// (any front end) ends with 0 (a message box with its default answer) and
// its modal loop returns, and no dialog reports success after DllUnload
// began. Until the next DllLoad the library's calls do not wait and no
// dialog opens (selectDevices and configureNtrip return 0 at once). The link
// states keep their last values.
// Without DllUnload: on Linux, a process that exits or unloads the library
// (dlclose) has the library's threads stopped first, as DllUnload would. On
// Windows, a process that exits needs nothing stopped (Windows has ended the
// library's threads before the library hears of it), and FreeLibrary stops
// them without waiting for them to end (the loader lock is held then): it
// returns within a few seconds at most, never hangs; call DllUnload first to
// have everything ended and released.
// The library may then be unloaded (dlclose, FreeLibrary) and loaded again;
// its dialogs show as before.
GNSSLINK_API void DllUnload();

// Current state of the base / rover link. Never blocks, changes nothing.
GNSSLINK_API int checkBaseStatus();
GNSSLINK_API int checkRoverStatus();

// Sends the zero-terminated text as it is on the base / rover link, then
// pauses 300 ms. A failed send marks the link lost (Bluetooth) or to be
// probed again (cable). Blocks for about 300 ms.
GNSSLINK_API void BSendCmd(char* text);
GNSSLINK_API void RSendCmd(char* text);

// Writes the number of bytes waiting on the base link's Bluetooth socket to
// standard output as "%d\n". Receives nothing, changes nothing.
GNSSLINK_API void clearBaseBuffer();

// Runs the receiver commands of a command string on the base / rover
// receiver: opcodes 0 to 24, separated by ",", each with its arguments in
// "[" "]" where it takes any, e.g. "2,3" or "12[GPGGA,COM1,5]". Each command
// is sent and, for most opcodes, its acknowledgement awaited (with resends),
// in order; other opcodes do nothing, an argument with a control character
// drops its command. nullptr counts as the empty string. Blocks for about
// 0.3 s to a minute per command, after waiting for another exchange on the
// receiver (see Threads above); BRead / RRead on the same receiver give a
// read of nothing meanwhile (each after at most 500 ms). A serial write that
// fails (the receiver takes nothing) ends its command at once; the following
// commands of the string are still tried. Any thread. Always returns 1:
// acknowledgements are not reported, failures show in the link state.
GNSSLINK_API int BSetCommand(char* commands);
GNSSLINK_API int RSetCommand(char* commands);

// Reads once what the base / rover receiver sent into buffer[0, length):
// the buffer is zero-filled, input older than two seconds is dropped first,
// and while the receiver box sends the long status line the first status
// line is rewritten into the nine-field form. The text is zero-terminated
// unless it fills all length bytes. Returns 1 when a read took place (also
// with nothing read; when the receiver closed its Bluetooth connection that
// read marks the link lost at once), 0 when the link failed (empty serial
// read; socket error, which marks the link lost; nullptr buffer or length
// <= 0). Blocks until data arrives, at most 500 ms (Bluetooth: then a read
// of nothing, result 1; cable: the port's time-out, result 0). While an
// exchange holds the receiver (a command string, a dialog's or the
// library's own work with it) it first waits for that, at most 500 ms, and
// then returns 1 with an empty text; a read of the same receiver on another
// thread is waited for the same way. Any thread.
GNSSLINK_API int BRead(char* buffer, int length);
GNSSLINK_API int RRead(char* buffer, int length);

// Shows the device configuration dialog, owned by the given window (may be
// nullptr): the user sees which device is the base and which the rover,
// chooses Bluetooth or cable for each (only one can use the cable) and can
// search for Bluetooth devices and assign them, which pauses the link
// supervisor while the search dialog is open. The done button applies the
// choices to the links and writes the pairing file on the storage card (a
// message box tells when it cannot be written); closing the window applies
// nothing, though devices assigned in the search stay assigned. Blocks
// until the dialog has ended, running its modal loop on the calling thread.
// With a host that has its own QApplication on another thread (the GUI
// thread), the windows show when that thread runs its event loop, and a
// message box waits for it. With a host that has none, the Qt view runs the
// windows on a thread of its own, whose QApplication lives only while a
// dialog is shown: once the dialog calls have returned (DllUnload ends
// them), nothing of Qt is left running, and the host may unload the library
// or exit quietly. The library's own threads (the device search,
// its animation, the link supervisor) never wait for the GUI thread: while it
// is blocked, also in a call of this library that waits for them such as
// DllUnload, they go on, and what they changed shows when its event loop
// runs again. While the search dialog is open both receivers are held (see
// Threads above). Without a front end that can show
// dialogs (GNSSLINK_UI=headless) it returns at once, changing nothing, and
// says so in the library's diagnostics (GNSSLINK_LOG, standard error by
// default). Any thread (one dialog call at a time). Always returns 0.
GNSSLINK_API int selectDevices(HWND owner);

// Shows the NTRIP dialog for the base (receiver 0) or the rover (any other
// value), owned by the given window (may be nullptr). It reads the NTRIP
// settings file ("\Storage Card\Program Files\VarnelGPS\ntripcfg.txt") and
// shows the current caster, authentication and GSM operator; "Configurar"
// opens the settings (caster list, user, password, operator), which are saved
// to that file; "Conectar" downloads the caster's source table through the
// receiver's GSM modem, then lists the mount points, and "Conectar" there
// requests the chosen stream and switches the receiver to take its RTK
// corrections from it. The link supervisor is paused while a download or a
// stream request runs, which hold the receiver (see Threads above): BRead /
// RRead on it meanwhile give a read of nothing after 500 ms.
// When that receiver's link is lost (also a cable port that hangs up while
// nobody reads it), the dialogs are closed. Blocks until
// the dialog has ended, running its modal loop on the calling thread (see
// selectDevices for a host with its own QApplication). Without a front end
// (GNSSLINK_UI=headless) it returns 0 at once and says so in the diagnostics.
// Any thread. Returns 1 when a correction stream was set up; 0 when the
// dialog was cancelled or closed, or closed because the link was lost or by
// DllUnload, or when a configureNtrip call is already running (that call
// shows nothing); -1 when the dialog could not be created or failed
// inside the library.
GNSSLINK_API int configureNtrip(HWND parent, int receiver);
