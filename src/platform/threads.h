// Library worker threads with a stop request and a counted pause, both taking
// effect only at checkpoints between platform calls.
#pragma once

#include <functional>
#include <mutex>

// The lock of records that several library threads share.
using LibraryMutex = std::mutex;
using LibraryLock = std::lock_guard<LibraryMutex>;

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
// resume. pauseWorker returns once the pause has taken effect, or at once when
// the worker has ended.
void pauseWorker(WorkerThread* worker);
void resumeWorker(WorkerThread* worker);

// A checkpoint. On a worker thread it parks while the worker is paused and
// ends the worker's entry function (by unwinding) when a stop was requested.
// On any other thread it does nothing. Every platform call passes one on entry
// and after it blocked.
void checkpoint();

// True on a worker thread whose stop has been requested.
bool stopRequested();

// The file descriptor that becomes readable when the calling worker thread is
// asked to stop, or -1 on any other thread. Blocking calls in the platform
// layer poll it.
int currentStopFd();
