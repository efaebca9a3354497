// SPDX-License-Identifier: BSD-2-Clause
// Secrets' memory through libsodium: guarded, locked allocations that are
// excluded from core dumps, and wiping the optimiser keeps.
#include "platform/secrets.h"

#include <pthread.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "platform/diagnostics.h"
#include "platform/library_mutex.h"

namespace {

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The first failure only: the same records are protected again and again.
void reportUnprotectedSecrets(const std::string& failed) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    logEvent(LogLevel::Warning, "secrets", "secret records may reach core dumps or swap:" + failed);
}

}  // namespace

char* allocateSecret(size_t size) {
    if (!sodiumReady()) return nullptr;
    // sodium_malloc locks the pages and leaves them out of core dumps.
    auto* secret = static_cast<char*>(sodium_malloc(size));
    if (secret != nullptr) sodium_memzero(secret, size);
    return secret;
}

void releaseSecret(char* secret) {
    if (secret != nullptr) sodium_free(secret);  // wipes first
}

void wipeSecretBytes(void* data, size_t size) { sodium_memzero(data, size); }

void keepOutOfCoreDumps(void* data, size_t size) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size + page - 1) & ~(page - 1);
    void* pages = reinterpret_cast<void*>(start);
    std::string failed;
    if (madvise(pages, end - start, MADV_DONTDUMP) != 0) failed += " madvise: errno " + std::to_string(errno);
    if (mlock(pages, end - start) != 0) failed += " mlock: errno " + std::to_string(errno);
    if (!failed.empty()) reportUnprotectedSecrets(failed);
}

namespace {

// Every thread's scratch buffer, so that the library's unload wipes and
// frees those of threads that are still running.
class ThreadScratch {
public:
    ThreadScratch() { pthread_key_create(&key_, &ThreadScratch::threadEnded); }
    ~ThreadScratch() {
        // No destructor runs for this key once it is deleted.
        pthread_key_delete(key_);
        LibraryLock guard(lock_);
        for (char* buffer : buffers_) releaseSecret(buffer);
        buffers_.clear();
    }
    char* get(size_t size) {
        if (auto* buffer = static_cast<char*>(pthread_getspecific(key_))) return buffer;
        char* buffer = allocateSecret(size);
        if (buffer == nullptr) return nullptr;
        {
            LibraryLock guard(lock_);
            buffers_.insert(buffer);
        }
        pthread_setspecific(key_, buffer);
        return buffer;
    }

private:
    static void threadEnded(void* buffer);
    pthread_key_t key_{};
    LibraryMutex lock_;
    std::set<char*> buffers_ GUARDED_BY(lock_);
};

ThreadScratch threadScratch;

void ThreadScratch::threadEnded(void* buffer) {
    {
        LibraryLock guard(threadScratch.lock_);
        threadScratch.buffers_.erase(static_cast<char*>(buffer));
    }
    releaseSecret(static_cast<char*>(buffer));
}

}  // namespace

char* threadSecretScratch(size_t size) { return threadScratch.get(size); }

char* secretBase64(const void* data, size_t size) {
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    const size_t encodedBytes = sodium_base64_ENCODED_LEN(size, kVariant);
    char* encoded = allocateSecret(encodedBytes);
    if (encoded == nullptr) return nullptr;
    sodium_bin2base64(encoded, encodedBytes, static_cast<const unsigned char*>(data), size, kVariant);
    return encoded;
}
