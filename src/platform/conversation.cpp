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
    LibraryUniqueLock lock(mutex_);
    changed_.wait(lock.native(), [this]() REQUIRES(mutex_) { return !reading_; });
}

bool ConversationLock::tryBeginRead() {
    LibraryLock lock(mutex_);
    if (reading_) return false;
    reading_ = true;
    return true;
}

bool ConversationLock::beginReadBy(int64_t deadlineMs) {
    LibraryUniqueLock lock(mutex_);
    for (;;) {
        if (!reading_) {
            reading_ = true;
            return true;
        }
        const int64_t left = deadlineMs - nowMs();
        if (left <= 0 || libraryWaitsStopped()) return false;
        // The virtual clock moves without a signal: look again soon.
        const int64_t realMs = virtualClockOn() ? 1 : realMsFor(left);
        changed_.wait_for(lock.native(), std::chrono::milliseconds(realMs));
    }
}

void ConversationLock::endRead() {
    {
        LibraryLock lock(mutex_);
        reading_ = false;
    }
    changed_.notify_all();
}

void ConversationLock::waitWhileBorrowed() {
    const std::thread::id me = std::this_thread::get_id();
    LibraryUniqueLock lock(mutex_);
    while (ownerDepth_ > 0 && owner_ == me && borrowerDepth_ > 0 && !stopRequested())
        changed_.wait_for(lock.native(), std::chrono::milliseconds(kHolderPollRealMs));
}
