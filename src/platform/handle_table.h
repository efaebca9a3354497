// SPDX-License-Identifier: BSD-2-Clause
// Handles of the platform layer: numbers into a table of shared objects.
// Numbers are never reused (until 2^31 handles have been made), so a call that
// arrives with a handle closed meanwhile finds nothing instead of reaching an
// object opened later. A call holds its object for as long as it runs; the
// object (and its descriptor) goes away when the last call has finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/threads.h"

// The lock of one slot of recent handles. It is held for a compare and a
// shared pointer's copy, never across a call: taking it is one atomic
// exchange and giving it up one store, and a thread that meets it held
// yields until it is free instead of sleeping in the kernel.
class CAPABILITY("mutex") SlotLock {
public:
    void lock() ACQUIRE() {
        while (held_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() RELEASE() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

class SCOPED_CAPABILITY SlotGuard {
public:
    explicit SlotGuard(SlotLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~SlotGuard() RELEASE() { lock_.unlock(); }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;

private:
    SlotLock& lock_;
};

template <class T>
class HandleTable {
public:
    int32_t add(std::shared_ptr<T> object) {
        LibraryLock lock(mutex_);
        int32_t handle = next_;
        next_ = next_ == INT32_MAX ? 1 : next_ + 1;
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    // A handle looked up lately is found again in its slot of recent_ under
    // that slot's own lock: the reads of every link would otherwise meet on
    // the table's one lock. A slot is filled with the table's lock held too,
    // and cleared when its handle is removed.
    std::shared_ptr<T> get(int32_t handle) const {
        Recent& recent = recentSlot(handle);
        {
            SlotGuard slotLock(recent.lock);
            if (recent.handle == handle && recent.object) return recent.object;
        }
        LibraryLock lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        SlotGuard slotLock(recent.lock);
        recent.handle = handle;
        recent.object = it->second;
        return it->second;
    }
    std::shared_ptr<T> remove(int32_t handle) {
        LibraryLock lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        Recent& recent = recentSlot(handle);
        SlotGuard slotLock(recent.lock);
        if (recent.handle == handle) {
            recent.handle = 0;
            recent.object.reset();
        }
        return object;
    }
    // Runs call on the handle's object between two checkpoints (so that a
    // worker's pause or stop takes effect before and after the platform call),
    // releasing the object before the second one. failure when the handle is
    // not open.
    template <class Result, class Call>
    Result callWith(int32_t handle, Result failure, Call call) {
        checkpoint();
        Result result = failure;
        if (auto object = get(handle)) result = call(*object);
        checkpoint();
        return result;
    }
    size_t size() const {
        LibraryLock lock(mutex_);
        return objects_.size();
    }

private:
    struct Recent {
        SlotLock lock;
        int32_t handle GUARDED_BY(lock) = 0;
        std::shared_ptr<T> object GUARDED_BY(lock);
    };
    static constexpr size_t kRecentSlots = 16;
    Recent& recentSlot(int32_t handle) const { return recent_[static_cast<uint32_t>(handle) % kRecentSlots]; }

    // Lock order: mutex_ before a slot's lock.
    mutable Recent recent_[kRecentSlots];
    mutable LibraryMutex mutex_;
    std::unordered_map<int32_t, std::shared_ptr<T>> objects_ GUARDED_BY(mutex_);
    int32_t next_ GUARDED_BY(mutex_) = 1;
};

