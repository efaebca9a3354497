// SPDX-License-Identifier: BSD-2-Clause
// Start and stop of the library: the load-time entry, DllLoad and DllUnload.
#include <atomic>

#include "devices/device_search.h"
#include "gsm/connection_params.h"
#include "links/link_table.h"
#include "links/pairing_file.h"
#include "links/supervisor.h"
#include "ntrip/source_table.h"
#include "platform/barrier.h"
#include "platform/bluetooth_backend.h"
#include "platform/bluetooth_radio.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/module.h"
#include "platform/serial.h"
#include "platform/threads.h"
#include "platform/ui/dialogs.h"
#include "settings/ntrip_settings.h"

namespace {

constexpr int kStackWaitAttempts = 100;
constexpr int kStackWaitPauseMs = 1000;
// How long DllUnload waits for dialogs on other threads to return once
// they were told to end (real milliseconds): their waits end at once, so
// this is a bound that is not reached.
constexpr int64_t kDialogsEndRealMs = 2000;

std::atomic<WorkerThread*> stackReadyThread{nullptr};

// Waits for the Bluetooth stack to come up; nothing depends on the outcome.
void waitForBluetoothStack() {
    for (int attempt = 0; attempt < kStackWaitAttempts; ++attempt) {
        if (bluetoothStackReady()) return;
        sleepMs(kStackWaitPauseMs);
    }
}

// Runs when the loader maps the library. Only the module handle is kept:
// sockets need no start-up on Linux, and on Windows the platform layer starts
// Winsock at the first socket (never under the loader lock).
__attribute__((constructor)) void libraryEntry() { moduleInstance = currentModule(); }

void stopLibrary() {
    // Every wait of the library ends from here on, so that a call that an
    // application thread is making returns promptly too.
    stopLibraryWaits();
    // An open dialog ends with 0 and its modal loop returns on the host's
    // thread, so that the host may unload the library once its calls are back.
    endAllDialogs();
    stopSupervisor();
    // A device search that outlived its dialog is a thread of the library too.
    stopDeviceSearches();
    SerialHandle port = serialPort.exchange(kNoSerial);
    if (port != kNoSerial) serialClose(port);
    WorkerThread* stackWait = stackReadyThread.exchange(nullptr);
    requestStop(stackWait);
    joinWorker(stackWait);
    // What the dialogs use goes only once they have returned.
    waitForOtherThreadsDialogs(kDialogsEndRealMs);
    // The downloaded source table lives from load to unload.
    releaseMountPointTable();
    // The secrets go with the library: the NTRIP credentials and the APN
    // password, in the connection parameters and in the settings.
    resetConnectionParams();
    resetNtripSettings();
    stopDiagnostics();
}

// A host that exits (or unloads the library) without DllUnload: the
// library's threads stop before the records they use are destroyed. The
// destructors of records run in the reverse order of their making, and this
// one is made at the first DllLoad, after the records made when the library
// was loaded (every record a library thread uses is one of those).
struct StopAtExit {
    ~StopAtExit() {
        guarded("exit", [] {
            if (!processEnding()) stopLibrary();
        });
    }
};

}  // namespace

void DllLoad() {
    guarded("DllLoad", [] {
        // The application loads once; a second DllLoad while running changes
        // nothing, so that no second supervisor touches the links.
        if (supervisorThread.load()) return;
        static StopAtExit stopsAtExit;
        resumeLibraryWaits();
        // The platform settings that choose backends are read once per load.
        chooseBluetoothBackend();
        // The diagnostics settings are read afresh for each run of the library.
        configureDiagnostics();
        startSupervisor();
        readPairingFile();
        setRadioMode(1);
        stackReadyThread = startWorker(waitForBluetoothStack);
    });
}

void DllUnload() {
    guarded("DllUnload", [] { stopLibrary(); });
}
