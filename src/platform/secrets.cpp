// Secrets' memory through libsodium: guarded, locked allocations that are
// excluded from core dumps, and wiping the optimiser keeps.
#include "platform/secrets.h"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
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
    madvise(pages, end - start, MADV_DONTDUMP);
    mlock(pages, end - start);
}

char* secretBase64(const void* data, size_t size) {
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    const size_t encodedBytes = sodium_base64_ENCODED_LEN(size, kVariant);
    char* encoded = allocateSecret(encodedBytes);
    if (encoded == nullptr) return nullptr;
    sodium_bin2base64(encoded, encodedBytes, static_cast<const unsigned char*>(data), size, kVariant);
    return encoded;
}
