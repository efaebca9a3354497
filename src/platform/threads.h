// SPDX-License-Identifier: BSD-2-Clause
// Library worker threads with a stop request and a counted pause, both taking
// effect only at checkpoints between platform calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/library_mutex.h"

struct WorkerThread;  // opaque

// Starts entry on a new worker thread. Returns nullptr when no thread could
// be started.
WorkerThread* startWorker(std::function<void()> entry);

// Asks the worker to stop and wakes it from any blocking platform call
// (sleep, connect, receive, serial read). Does not wait.
void requestStop(WorkerThread* worker);

// Waits until the worker has ended and releases it. The pointer is invalid
// afterwards. Safe with nullptr.
void joinWorker(WorkerThread* worker);

// Counted pause: the worker parks at its next checkpoint (or at once when it
// is sleeping) and stays there until every pause has been matched by a
// resume. pauseWorker returns true once the pause has taken effect, or at
// once when the worker has ended or is stopping; false when boundMs library
// milliseconds passed first (the worker was still inside a platform call):
// the pause stays counted, takes effect at the worker's next checkpoint and
// still needs its resume.
bool pauseWorker(WorkerThread* worker, int64_t boundMs);
void resumeWorker(WorkerThread* worker);

// The worker running on the calling thread, nullptr on any other thread.
WorkerThread* currentWorkerThread();

// True while the worker is held by a pause: it is parked (at a checkpoint or
// in a sleep) and a pause counts, so it makes no platform call until every
// pause has been resumed and it has passed its next checkpoint.
bool workerHeldByPause(WorkerThread* worker);

// Work that the calling worker runs at each of its checkpoints, after any
// pause there has ended and before a stop is looked at: it may wait (for
// what others did with its records while it was parked), checking
// stopRequested. nullptr for none.
void setCheckpointHook(void (*hook)());

// A checkpoint. On a worker thread it parks while the worker is paused and
// ends the worker's entry function (by unwinding) when a stop was requested.
// On any other thread it does nothing. Every platform call passes one on entry
// and after it blocked.
void checkpoint();

// True on a worker thread whose stop has been requested, or on any worker
// once the library stops as a whole (stopLibraryWaits).
bool stopRequested();

// While one lives on a worker thread, its checkpoints do not end the worker:
// clean-up that runs in a destructor, where an exception would end the
// process, goes on to its end. The stop takes effect at the next checkpoint
// after it.
class StopDeferral {
public:
    StopDeferral();
    ~StopDeferral();
    StopDeferral(const StopDeferral&) = delete;
    StopDeferral& operator=(const StopDeferral&) = delete;
};

// The library stopping as a whole (DllUnload): from stopLibraryWaits on,
// every sleep, wait and blocking platform call of the library ends at once,
// on every thread, the application's too, so that a call in progress there
// returns promptly; until resumeLibraryWaits (DllLoad).
void stopLibraryWaits();
void resumeLibraryWaits();
bool libraryWaitsStopped();

// True when the process is ending and the operating system has already ended
// every other thread (Windows does so before a library's exit handlers run):
// nothing is left to stop then, and a lock an ended thread held stays taken.
bool processEnding();

// Waits until word is 0, at most boundMs library milliseconds (on the
// virtual clock: until another thread moves it that far), and not at all
// once the library's waits are stopped. True when word is 0. Whoever sets
// word to 0 calls wakeZeroWaiters afterwards.
bool waitForZero(const std::atomic<int32_t>& word, int64_t boundMs);
void wakeZeroWaiters();

// The file descriptor that becomes readable when the calling worker thread is
// asked to stop, or -1 on any other thread. Blocking calls in the platform
// layer poll it.
int currentStopFd();
