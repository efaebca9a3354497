// SPDX-License-Identifier: BSD-2-Clause
#include "platform/conversation.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/test_support.h"
#include "platform/threads.h"

namespace {

// Real milliseconds between two looks at a holder that a pause may park
// meanwhile (parking does not signal the conversation).
constexpr int kHolderPollRealMs = 5;

}  // namespace

bool ConversationLock::take(bool mayWait) {
    const std::thread::id me = std::this_thread::get_id();
    LibraryUniqueLock lock(mutex_);
    for (;;) {
        if (borrowerDepth_ > 0 && borrower_ == me) {
            ++borrowerDepth_;
            return true;
        }
        if (ownerDepth_ > 0 && owner_ == me) {
            ++ownerDepth_;
            return true;
        }
        if (ownerDepth_ == 0) {
            owner_ = me;
            ownerWorker_ = currentWorkerThread();
            ownerDepth_ = 1;
            return true;
        }
        // A holder parked by a pause makes no call until the pause ends, and
        // then waits for the borrower (waitWhileBorrowed).
        if (borrowerDepth_ == 0 && workerHeldByPause(ownerWorker_)) {
            borrower_ = me;
            borrowerDepth_ = 1;
            return true;
        }
        if (!mayWait || libraryWaitsStopped()) return false;
        changed_.wait_for(lock.native(), std::chrono::milliseconds(kHolderPollRealMs));
    }
}

void ConversationLock::release() {
    const std::thread::id me = std::this_thread::get_id();
    {
        LibraryLock lock(mutex_);
        if (borrowerDepth_ > 0 && borrower_ == me) {
            if (--borrowerDepth_ == 0) borrower_ = {};
        } else if (ownerDepth_ > 0 && owner_ == me && --ownerDepth_ == 0) {
            owner_ = {};
            ownerWorker_ = nullptr;
        }
    }
    changed_.notify_all();
}

void ConversationLock::waitForReads() {
    if (!reading_.load()) return;
    LibraryUniqueLock lock(mutex_);
    ++readWaiters_;
    changed_.wait(lock.native(), [this] { return !reading_.load(); });
    --readWaiters_;
}

bool ConversationLock::tryBeginRead() { return !reading_.exchange(true); }

bool ConversationLock::beginReadBy(int64_t deadlineMs) {
    if (tryBeginRead()) return true;
    LibraryUniqueLock lock(mutex_);
    ++readWaiters_;
    bool begun = false;
    for (;;) {
        if (tryBeginRead()) {
            begun = true;
            break;
        }
        const int64_t left = deadlineMs - nowMs();
        if (left <= 0 || libraryWaitsStopped()) break;
        // The virtual clock moves without a signal: look again soon.
        const int64_t realMs = virtualClockOn() ? 1 : realMsFor(left);
        changed_.wait_for(lock.native(), std::chrono::milliseconds(realMs));
    }
    --readWaiters_;
    return begun;
}

void ConversationLock::endRead() {
    reading_.store(false);
    // A waiter counts itself before it looks at reading_ (both sequentially
    // consistent), so either it sees the store or this sees it counted. Taking
    // the mutex once makes sure a counted waiter is inside its wait (or past
    // its look) before the signal.
    if (readWaiters_.load() == 0) return;
    { LibraryLock lock(mutex_); }
    changed_.notify_all();
}

void ConversationLock::waitWhileBorrowed() {
    const std::thread::id me = std::this_thread::get_id();
    LibraryUniqueLock lock(mutex_);
    while (ownerDepth_ > 0 && owner_ == me && borrowerDepth_ > 0 && !stopRequested())
        changed_.wait_for(lock.native(), std::chrono::milliseconds(kHolderPollRealMs));
}
