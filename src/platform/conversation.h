// SPDX-License-Identifier: BSD-2-Clause
// The lock of one conversation with a peer (a receiver link): one exchange
// at a time, reads taking turns and never beside an exchange. An exchange
// is held by one thread, which may take it again inside. While the holder is
// a library worker that a pause keeps parked, another thread may borrow the
// conversation; the worker goes on only once the borrower is done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/library_mutex.h"

struct WorkerThread;

class ConversationLock {
public:
    // Takes the conversation for the calling thread. With mayWait it waits
    // for another thread's exchange to end (not at all once the library is
    // stopping); false when it is not taken.
    bool take(bool mayWait);
    // Ends what take began on the calling thread.
    void release();
    // Waits until no read runs (a read ends within its bound).
    void waitForReads();

    // A read's turn: at once when no other read runs, else waiting until
    // deadline (library milliseconds), not at all once the library stops.
    // A read that meets nobody takes and gives up its turn without the
    // mutex: one atomic exchange and one store.
    bool tryBeginRead();
    bool beginReadBy(int64_t deadlineMs);
    void endRead();

    // On the holder's thread: waits while a borrower holds the conversation
    // (or until the calling worker is asked to stop).
    void waitWhileBorrowed();

private:
    LibraryMutex mutex_;
    std::condition_variable changed_;
    std::thread::id owner_ GUARDED_BY(mutex_);
    WorkerThread* ownerWorker_ GUARDED_BY(mutex_) = nullptr;
    int ownerDepth_ GUARDED_BY(mutex_) = 0;
    std::thread::id borrower_ GUARDED_BY(mutex_);
    int borrowerDepth_ GUARDED_BY(mutex_) = 0;
    // A read runs. Set and cleared without the mutex; a thread that waits
    // for it to clear counts itself in readWaiters_ under the mutex first,
    // and endRead signals changed_ only when someone counted.
    std::atomic<bool> reading_{false};
    std::atomic<int> readWaiters_{0};
};
