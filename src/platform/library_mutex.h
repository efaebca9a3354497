// SPDX-License-Identifier: BSD-2-Clause
// The lock of records that several library threads share, with the
// annotations of clang's thread-safety analysis: each record names the lock
// that guards it (GUARDED_BY) and each function the locks it needs held
// (REQUIRES), and a clang build (-Wthread-safety) refuses an access without
// its lock. Other compilers ignore the annotations.
#pragma once

#include <mutex>

#if defined(__clang__)
#define GNSSLINK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define GNSSLINK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) GNSSLINK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY GNSSLINK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) GNSSLINK_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) GNSSLINK_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) GNSSLINK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) GNSSLINK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) GNSSLINK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) GNSSLINK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

class CAPABILITY("mutex") LibraryMutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    // For a std::condition_variable's wait (LibraryUniqueLock::native).
    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
};

// Holds the lock for its scope.
class SCOPED_CAPABILITY LibraryLock {
public:
    explicit LibraryLock(LibraryMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~LibraryLock() RELEASE() { mutex_.unlock(); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    LibraryMutex& mutex_;
};

// Holds the lock for its scope, and lends it to a std::condition_variable,
// which gives it up while it waits and holds it again when it returns (a
// predicate it calls runs with the lock held: annotate it REQUIRES).
class SCOPED_CAPABILITY LibraryUniqueLock {
public:
    explicit LibraryUniqueLock(LibraryMutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~LibraryUniqueLock() RELEASE() {}
    LibraryUniqueLock(const LibraryUniqueLock&) = delete;
    LibraryUniqueLock& operator=(const LibraryUniqueLock&) = delete;
    std::unique_lock<std::mutex>& native() { return lock_; }
    // Gives the lock up for a while within the scope, and takes it again.
    void unlock() RELEASE() { lock_.unlock(); }
    void lock() ACQUIRE() { lock_.lock(); }

private:
    std::unique_lock<std::mutex> lock_;
};
