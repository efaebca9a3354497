// SPDX-License-Identifier: BSD-2-Clause
#include "platform/threads.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "platform/barrier.h"
#include "platform/clock.h"
#include "platform/test_support.h"
#include "platform/worker_wait.h"

namespace {

// Thrown by a checkpoint to end a worker whose stop was requested; caught by
// the worker's own entry wrapper and never seen elsewhere.
struct WorkerStopped {};

}  // namespace

struct WorkerThread {
    std::thread thread;
    LibraryMutex mutex;
    std::condition_variable changed;
    int pauseCount GUARDED_BY(mutex) = 0;
    bool stop GUARDED_BY(mutex) = false;
    bool parked GUARDED_BY(mutex) = false;  // at a checkpoint or in a sleep: no platform call under way
    bool ended GUARDED_BY(mutex) = false;
    int stopFd = -1;  // readable once stop is requested
};

namespace {

thread_local WorkerThread* currentWorker = nullptr;
thread_local int stopDeferrals = 0;
thread_local int callsUntilFailure = 0;  // test support: 0 is off
thread_local void (*checkpointHook)() = nullptr;

// The library-wide stop, made when the library is loaded: it is there
// before DllLoad, stays after DllUnload and outlives the library's threads.
struct LibraryStop {
    std::atomic<bool> stopped{false};
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // readable while stopped
    LibraryMutex mutex;
    std::condition_variable changed;  // stop, and every wakeZeroWaiters
    ~LibraryStop() { close(fd); }
};
LibraryStop libraryStopSignal;

LibraryStop& libraryStop() { return libraryStopSignal; }

// Nothing is thrown while an exception unwinds the thread or while clean-up
// is deferring the stop: a destructor must run to its end.
bool mayThrowHere() { return std::uncaught_exceptions() == 0 && stopDeferrals == 0; }

void runWorker(WorkerThread* worker, std::function<void()> entry) {
    currentWorker = worker;
    try {
        entry();
    } catch (const WorkerStopped&) {
    } catch (...) {
        // The host's process must not end for it: the worker just ends.
        reportInternalFailure("library thread");
    }
    LibraryLock lock(worker->mutex);
    worker->ended = true;
    worker->changed.notify_all();
}

}  // namespace

WorkerThread* startWorker(std::function<void()> entry) {
    auto* worker = new WorkerThread;
    worker->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (worker->stopFd < 0) {
        delete worker;
        return nullptr;
    }
    try {
        worker->thread = std::thread(runWorker, worker, std::move(entry));
    } catch (const std::system_error&) {
        close(worker->stopFd);
        delete worker;
        return nullptr;
    }
    return worker;
}

void requestStop(WorkerThread* worker) {
    if (!worker) return;
    LibraryLock lock(worker->mutex);
    if (worker->stop) return;
    worker->stop = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(worker->stopFd, &one, sizeof one);
    worker->changed.notify_all();
}

void joinWorker(WorkerThread* worker) {
    if (!worker) return;
    if (worker->thread.joinable()) worker->thread.join();
    close(worker->stopFd);
    delete worker;
}

bool pauseWorker(WorkerThread* worker, int64_t boundMs) {
    if (!worker) return true;
    LibraryUniqueLock lock(worker->mutex);
    ++worker->pauseCount;
    return worker->changed.wait_for(lock.native(), std::chrono::milliseconds(realMsFor(boundMs)),
                                    [&]() REQUIRES(worker->mutex) { return worker->parked || worker->ended || worker->stop; });
}

void resumeWorker(WorkerThread* worker) {
    if (!worker) return;
    LibraryLock lock(worker->mutex);
    if (worker->pauseCount > 0) --worker->pauseCount;
    worker->changed.notify_all();
}

void checkpoint() {
    if (callsUntilFailure > 0 && --callsUntilFailure == 0 && mayThrowHere()) throw std::bad_alloc();
    WorkerThread* worker = currentWorker;
    if (!worker) return;
    LibraryUniqueLock lock(worker->mutex);
    if (worker->pauseCount > 0 && !worker->stop) {
        worker->parked = true;
        worker->changed.notify_all();
        worker->changed.wait(lock.native(), [&]() REQUIRES(worker->mutex) { return worker->pauseCount == 0 || worker->stop; });
        worker->parked = false;
    }
    if (checkpointHook) {
        lock.unlock();
        checkpointHook();
        lock.lock();
    }
    // The library stopping as a whole stops every worker: one that loops on
    // sleeps would otherwise spin once its sleeps end at once. What runs
    // while a stop unwinds the worker (clean-up in destructors) goes on to
    // its end.
    if ((worker->stop || libraryStop().stopped) && mayThrowHere()) throw WorkerStopped{};
}

WorkerThread* currentWorkerThread() { return currentWorker; }

bool workerHeldByPause(WorkerThread* worker) {
    if (!worker) return false;
    LibraryLock lock(worker->mutex);
    return worker->parked && worker->pauseCount > 0 && !worker->stop;
}

void setCheckpointHook(void (*hook)()) { checkpointHook = hook; }

void failPlatformCallAfter(int calls) { callsUntilFailure = calls; }

StopDeferral::StopDeferral() { ++stopDeferrals; }
StopDeferral::~StopDeferral() { --stopDeferrals; }

void stopLibraryWaits() {
    LibraryStop& stop = libraryStop();
    {
        LibraryLock lock(stop.mutex);
        stop.stopped = true;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(stop.fd, &one, sizeof one);
    }
    stop.changed.notify_all();
}

void resumeLibraryWaits() {
    LibraryStop& stop = libraryStop();
    LibraryLock lock(stop.mutex);
    stop.stopped = false;
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = read(stop.fd, &count, sizeof count);
}

bool libraryWaitsStopped() { return libraryStop().stopped; }

// Exit handlers run while the library's threads still run.
bool processEnding() { return false; }

bool waitForZero(const std::atomic<int32_t>& word, int64_t boundMs) {
    LibraryStop& stop = libraryStop();
    const int64_t deadline = nowMs() + boundMs;
    LibraryUniqueLock lock(stop.mutex);
    for (;;) {
        if (word.load() == 0) return true;
        const int64_t left = deadline - nowMs();
        if (stop.stopped || left <= 0) return false;
        // The virtual clock moves without a notification: look again soon.
        const int64_t realMs = virtualClockOn() ? 1 : realMsFor(left);
        stop.changed.wait_for(lock.native(), std::chrono::milliseconds(realMs));
    }
}

void wakeZeroWaiters() {
    LibraryStop& stop = libraryStop();
    { LibraryLock lock(stop.mutex); }  // a waiter is either before its check or waiting
    stop.changed.notify_all();
}

bool stopRequested() {
    WorkerThread* worker = currentWorker;
    if (!worker) return false;
    LibraryLock lock(worker->mutex);
    return worker->stop || libraryStop().stopped;
}

int currentStopFd() { return currentWorker ? currentWorker->stopFd : -1; }

void waitForStopOrTimeout(int64_t realMs) {
    WorkerThread* worker = currentWorker;
    if (!worker) {
        LibraryStop& stop = libraryStop();
        LibraryUniqueLock lock(stop.mutex);
        stop.changed.wait_for(lock.native(), std::chrono::milliseconds(realMs), [&] { return stop.stopped.load(); });
        return;
    }
    LibraryUniqueLock lock(worker->mutex);
    // A sleeping worker makes no platform call, so a pause may take effect now.
    worker->parked = true;
    worker->changed.notify_all();
    worker->changed.wait_for(lock.native(), std::chrono::milliseconds(realMs),
                             [&]() REQUIRES(worker->mutex) { return worker->stop || libraryStop().stopped.load(); });
    worker->parked = false;
}

namespace {

// A child the process forks shares the stop's descriptor: a child that
// unloads the library makes it readable in the parent too. Readable while
// the library runs, it holds such a stale signal, which is dropped.
bool dropStaleLibraryStop() {
    LibraryStop& stop = libraryStop();
    LibraryLock lock(stop.mutex);
    if (stop.stopped) return false;
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = read(stop.fd, &count, sizeof count);
    return true;
}

}  // namespace

int pollWithWakeups(int fd, short events, int extraFd, int64_t timeoutRealMs) {
    pollfd fds[4] = {{fd, events, 0},
                     {extraFd, POLLIN, 0},
                     {currentStopFd(), POLLIN, 0},
                     {libraryStop().fd, POLLIN, 0}};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutRealMs);
    for (;;) {
        int wait = -1;
        if (timeoutRealMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int ready = poll(fds, 4, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        if (fds[1].revents || fds[2].revents) return -1;
        if (fds[3].revents && !dropStaleLibraryStop()) return -1;
        if (fds[0].revents) return fds[0].revents;
    }
}

int pollParked(int fd, short events, int extraFd, int64_t timeoutRealMs) {
    WorkerThread* worker = currentWorker;
    auto setParked = [worker](bool parked) {
        if (!worker) return;
        LibraryLock lock(worker->mutex);
        worker->parked = parked;
        worker->changed.notify_all();
    };
    setParked(true);
    int revents = pollWithWakeups(fd, events, extraFd, timeoutRealMs);
    setParked(false);
    return revents;
}
