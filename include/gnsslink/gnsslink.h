// gnsslink: keeps a GNSS base and rover receiver connected over Bluetooth
// RFCOMM or the serial port, runs receiver commands and hands their output
// to the application.
//
// Threads: every export may be called from the application's thread. The
// status exports may be called from any thread at any time, also before
// DllLoad and after DllUnload. No export throws.
#pragma once

#if defined(GNSSLINK_BUILDING)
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
// The link states keep their last values.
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
