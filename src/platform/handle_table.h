// Handles of the platform layer: numbers into a table of shared objects.
// Numbers are never reused (until 2^31 handles have been made), so a call that
// arrives with a handle closed meanwhile finds nothing instead of reaching an
// object opened later. A call holds its object for as long as it runs; the
// object (and its descriptor) goes away when the last call has finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/threads.h"

template <class T>
class HandleTable {
public:
    int32_t add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        int32_t handle = next_;
        next_ = next_ == INT32_MAX ? 1 : next_ + 1;
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    // A handle that the calling thread looked up lately is found again
    // without the table's lock, as long as no handle was removed since: the
    // reads of every link would otherwise meet on that one lock.
    std::shared_ptr<T> get(int32_t handle) const {
        const uint64_t removals = removals_.load(std::memory_order_acquire);
        for (const Recent& recent : recentLookups) {
            if (recent.table == this && recent.handle == handle && recent.removals == removals) {
                if (auto object = recent.object.lock()) return object;
            }
        }
        std::shared_ptr<T> object;
        {
            std::lock_guard lock(mutex_);
            auto it = objects_.find(handle);
            if (it == objects_.end()) return nullptr;
            object = it->second;
        }
        Recent& slot = recentLookups[nextRecent++ % std::size(recentLookups)];
        slot = Recent{this, handle, removals, object};
        return object;
    }
    std::shared_ptr<T> remove(int32_t handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        removals_.fetch_add(1, std::memory_order_release);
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
        std::lock_guard lock(mutex_);
        return objects_.size();
    }

private:
    struct Recent {
        const HandleTable* table = nullptr;
        int32_t handle = 0;
        uint64_t removals = 0;
        std::weak_ptr<T> object;  // keeps no object (and no descriptor) alive
    };
    // Two: a thread that reads both links alternates between their handles.
    static thread_local Recent recentLookups[2];
    static thread_local unsigned nextRecent;

    std::atomic<uint64_t> removals_{0};
    mutable std::mutex mutex_;
    std::unordered_map<int32_t, std::shared_ptr<T>> objects_;
    int32_t next_ = 1;
};

template <class T>
thread_local typename HandleTable<T>::Recent HandleTable<T>::recentLookups[2];
template <class T>
thread_local unsigned HandleTable<T>::nextRecent = 0;
