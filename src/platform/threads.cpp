#include "platform/threads.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/worker_wait.h"

namespace {

// Thrown by a checkpoint to end a worker whose stop was requested; caught by
// the worker's own entry wrapper and never seen elsewhere.
struct WorkerStopped {};

}  // namespace

struct WorkerThread {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    int pauseCount = 0;
    bool stop = false;
    bool parked = false;  // at a checkpoint or in a sleep: no platform call under way
    bool ended = false;
    int stopFd = -1;  // readable once stop is requested
};

namespace {

thread_local WorkerThread* currentWorker = nullptr;

void runWorker(WorkerThread* worker, std::function<void()> entry) {
    currentWorker = worker;
    try {
        entry();
    } catch (const WorkerStopped&) {
    }
    std::lock_guard lock(worker->mutex);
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
    std::lock_guard lock(worker->mutex);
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

void pauseWorker(WorkerThread* worker) {
    if (!worker) return;
    std::unique_lock lock(worker->mutex);
    ++worker->pauseCount;
    worker->changed.wait(lock, [&] { return worker->parked || worker->ended || worker->stop; });
}

void resumeWorker(WorkerThread* worker) {
    if (!worker) return;
    std::lock_guard lock(worker->mutex);
    if (worker->pauseCount > 0) --worker->pauseCount;
    worker->changed.notify_all();
}

void checkpoint() {
    WorkerThread* worker = currentWorker;
    if (!worker) return;
    std::unique_lock lock(worker->mutex);
    if (worker->pauseCount > 0 && !worker->stop) {
        worker->parked = true;
        worker->changed.notify_all();
        worker->changed.wait(lock, [&] { return worker->pauseCount == 0 || worker->stop; });
        worker->parked = false;
    }
    // What runs while a stop unwinds the worker (clean-up in destructors)
    // goes on to its end.
    if (worker->stop && std::uncaught_exceptions() == 0) throw WorkerStopped{};
}

bool stopRequested() {
    WorkerThread* worker = currentWorker;
    if (!worker) return false;
    std::lock_guard lock(worker->mutex);
    return worker->stop;
}

int currentStopFd() { return currentWorker ? currentWorker->stopFd : -1; }

void waitForStopOrTimeout(int64_t realMs) {
    WorkerThread* worker = currentWorker;
    if (!worker) {
        std::this_thread::sleep_for(std::chrono::milliseconds(realMs));
        return;
    }
    std::unique_lock lock(worker->mutex);
    // A sleeping worker makes no platform call, so a pause may take effect now.
    worker->parked = true;
    worker->changed.notify_all();
    worker->changed.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return worker->stop; });
    worker->parked = false;
}

int pollWithWakeups(int fd, short events, int extraFd, int64_t timeoutRealMs) {
    pollfd fds[3] = {{fd, events, 0}, {extraFd, POLLIN, 0}, {currentStopFd(), POLLIN, 0}};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutRealMs);
    for (;;) {
        int wait = -1;
        if (timeoutRealMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int ready = poll(fds, 3, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        if (fds[1].revents || fds[2].revents) return -1;
        return fds[0].revents;
    }
}
