// SPDX-License-Identifier: BSD-2-Clause
// Worker threads on the Windows API: a manual-reset stop event per worker and
// one for the library, so that every wait of the platform layer is a
// WaitForMultipleObjects that a stop ends.
#include "platform/threads.h"

#include <process.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include "platform/barrier.h"
#include "platform/clock.h"
#include "platform/test_support.h"
#include "platform/win32/wait.h"
#include "platform/worker_wait.h"

namespace {

// Thrown by a checkpoint to end a worker whose stop was requested; caught by
// the worker's own entry wrapper and never seen elsewhere.
struct WorkerStopped {};

HANDLE newManualEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

struct WorkerThread {
    HANDLE thread = nullptr;
    HANDLE stopEvent = newManualEvent();   // set once stop is requested
    HANDLE endedEvent = newManualEvent();  // set when the entry has returned
    std::function<void()> entry;
    std::mutex mutex;
    std::condition_variable changed;
    int pauseCount = 0;
    bool stop = false;
    bool parked = false;  // at a checkpoint or in a sleep: no platform call under way
    bool ended = false;

    ~WorkerThread() {
        if (thread) CloseHandle(thread);
        if (stopEvent) CloseHandle(stopEvent);
        if (endedEvent) CloseHandle(endedEvent);
    }
};

namespace {

thread_local WorkerThread* currentWorker = nullptr;
thread_local int stopDeferrals = 0;
thread_local int callsUntilFailure = 0;  // test support: 0 is off
thread_local void (*checkpointHook)() = nullptr;

// The library-wide stop, made when the library is loaded.
struct LibraryStop {
    std::atomic<bool> stopped{false};
    HANDLE event = newManualEvent();  // set while stopped
    std::mutex mutex;
    std::condition_variable changed;  // stop, and every wakeZeroWaiters
};
LibraryStop libraryStopSignal;
LibraryStop& libraryStop() { return libraryStopSignal; }

std::atomic<bool> detaching{false};
std::atomic<bool> ending{false};

// How long a detach waits for a stopped worker to leave the library's code.
// The worker cannot end its thread meanwhile (that needs the loader lock),
// so it is not joined: it signals that its entry has returned, and a moment
// later it is inside the system's thread exit, out of the library.
constexpr DWORD kDetachWaitMs = 3000;
constexpr DWORD kLeaveLibraryMs = 50;

bool mayThrowHere() { return std::uncaught_exceptions() == 0 && stopDeferrals == 0; }

unsigned __stdcall runWorker(void* argument) {
    auto* worker = static_cast<WorkerThread*>(argument);
    currentWorker = worker;
    try {
        worker->entry();
    } catch (const WorkerStopped&) {
    } catch (...) {
        reportInternalFailure("library thread");
    }
    {
        std::lock_guard lock(worker->mutex);
        worker->ended = true;
        worker->entry = nullptr;
        worker->changed.notify_all();
    }
    SetEvent(worker->endedEvent);
    return 0;
}

}  // namespace

void noteLoaderDetach(bool processEnding) {
    ending = processEnding;
    detaching = true;
}

bool loaderDetaching() { return detaching; }

bool processEnding() { return ending; }

WorkerThread* startWorker(std::function<void()> entry) {
    if (detaching) return nullptr;
    auto* worker = new (std::nothrow) WorkerThread;
    if (!worker) return nullptr;
    if (!worker->stopEvent || !worker->endedEvent) {
        delete worker;
        return nullptr;
    }
    worker->entry = std::move(entry);
    // _beginthreadex rather than CreateThread: the C run-time's per-thread
    // data is set up and released with the thread.
    uintptr_t thread = _beginthreadex(nullptr, 0, runWorker, worker, 0, nullptr);
    if (thread == 0) {
        delete worker;
        return nullptr;
    }
    worker->thread = reinterpret_cast<HANDLE>(thread);
    return worker;
}

void requestStop(WorkerThread* worker) {
    if (!worker) return;
    std::lock_guard lock(worker->mutex);
    if (worker->stop) return;
    worker->stop = true;
    SetEvent(worker->stopEvent);
    worker->changed.notify_all();
}

void joinWorker(WorkerThread* worker) {
    if (!worker) return;
    if (!detaching) {
        WaitForSingleObject(worker->thread, INFINITE);
        delete worker;
        return;
    }
    if (ending) return;  // the thread is gone, and so is the process soon
    // Under the loader lock: stop the worker and let it leave the library's
    // code, without joining. A worker that does not come out in time keeps
    // its record (it may still read it).
    requestStop(worker);
    HANDLE either[] = {worker->endedEvent, worker->thread};
    if (WaitForMultipleObjects(2, either, FALSE, kDetachWaitMs) == WAIT_TIMEOUT) return;
    WaitForSingleObject(worker->thread, kLeaveLibraryMs);
    delete worker;
}

bool pauseWorker(WorkerThread* worker, int64_t boundMs) {
    if (!worker) return true;
    std::unique_lock lock(worker->mutex);
    ++worker->pauseCount;
    return worker->changed.wait_for(lock, std::chrono::milliseconds(realMsFor(boundMs)),
                                    [&] { return worker->parked || worker->ended || worker->stop; });
}

void resumeWorker(WorkerThread* worker) {
    if (!worker) return;
    std::lock_guard lock(worker->mutex);
    if (worker->pauseCount > 0) --worker->pauseCount;
    worker->changed.notify_all();
}

void checkpoint() {
    if (callsUntilFailure > 0 && --callsUntilFailure == 0 && mayThrowHere()) throw std::bad_alloc();
    WorkerThread* worker = currentWorker;
    if (!worker) return;
    std::unique_lock lock(worker->mutex);
    if (worker->pauseCount > 0 && !worker->stop) {
        worker->parked = true;
        worker->changed.notify_all();
        worker->changed.wait(lock, [&] { return worker->pauseCount == 0 || worker->stop; });
        worker->parked = false;
    }
    if (checkpointHook) {
        lock.unlock();
        checkpointHook();
        lock.lock();
    }
    // The library stopping as a whole stops every worker; clean-up that runs
    // while a stop unwinds the worker goes on to its end.
    if ((worker->stop || libraryStop().stopped) && mayThrowHere()) throw WorkerStopped{};
}

WorkerThread* currentWorkerThread() { return currentWorker; }

bool workerHeldByPause(WorkerThread* worker) {
    if (!worker) return false;
    std::lock_guard lock(worker->mutex);
    return worker->parked && worker->pauseCount > 0 && !worker->stop;
}

void setCheckpointHook(void (*hook)()) { checkpointHook = hook; }

void failPlatformCallAfter(int calls) { callsUntilFailure = calls; }

StopDeferral::StopDeferral() { ++stopDeferrals; }
StopDeferral::~StopDeferral() { --stopDeferrals; }

void stopLibraryWaits() {
    LibraryStop& stop = libraryStop();
    {
        std::lock_guard lock(stop.mutex);
        stop.stopped = true;
        SetEvent(stop.event);
    }
    stop.changed.notify_all();
}

void resumeLibraryWaits() {
    LibraryStop& stop = libraryStop();
    std::lock_guard lock(stop.mutex);
    stop.stopped = false;
    ResetEvent(stop.event);
}

bool libraryWaitsStopped() { return libraryStop().stopped; }

bool waitForZero(const std::atomic<int32_t>& word, int64_t boundMs) {
    LibraryStop& stop = libraryStop();
    const int64_t deadline = nowMs() + boundMs;
    std::unique_lock lock(stop.mutex);
    for (;;) {
        if (word.load() == 0) return true;
        const int64_t left = deadline - nowMs();
        if (stop.stopped || left <= 0) return false;
        // The virtual clock moves without a notification: look again soon.
        const int64_t realMs = virtualClockOn() ? 1 : realMsFor(left);
        stop.changed.wait_for(lock, std::chrono::milliseconds(realMs));
    }
}

void wakeZeroWaiters() {
    LibraryStop& stop = libraryStop();
    { std::lock_guard lock(stop.mutex); }  // a waiter is either before its check or waiting
    stop.changed.notify_all();
}

bool stopRequested() {
    WorkerThread* worker = currentWorker;
    if (!worker) return false;
    std::lock_guard lock(worker->mutex);
    return worker->stop || libraryStop().stopped;
}

WaitOutcome waitWithWakeups(HANDLE object, HANDLE extra, int64_t timeoutRealMs) {
    HANDLE handles[4];
    DWORD count = 0;
    if (object) handles[count++] = object;
    const DWORD firstWakeup = count;
    if (extra) handles[count++] = extra;
    if (WorkerThread* worker = currentWorker) handles[count++] = worker->stopEvent;
    handles[count++] = libraryStop().event;
    DWORD timeout = timeoutRealMs < 0 ? INFINITE
                    : timeoutRealMs >= INFINITE ? INFINITE - 1
                                                : static_cast<DWORD>(timeoutRealMs);
    DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (result == WAIT_TIMEOUT) return WaitOutcome::TimedOut;
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + firstWakeup) return WaitOutcome::Ready;
    return WaitOutcome::Woken;
}

WaitOutcome waitParked(HANDLE object, HANDLE extra, int64_t timeoutRealMs) {
    WorkerThread* worker = currentWorker;
    auto setParked = [worker](bool parked) {
        if (!worker) return;
        std::lock_guard lock(worker->mutex);
        worker->parked = parked;
        worker->changed.notify_all();
    };
    setParked(true);
    WaitOutcome outcome = waitWithWakeups(object, extra, timeoutRealMs);
    setParked(false);
    return outcome;
}

// A sleeping worker makes no platform call, so a pause may take effect now.
void waitForStopOrTimeout(int64_t realMs) { waitParked(nullptr, nullptr, realMs); }
