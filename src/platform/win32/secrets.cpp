// SPDX-License-Identifier: BSD-2-Clause
// Secrets' memory on the Windows API: pages of their own between two guard
// pages, locked so that they are never paged out, wiped before release.
// Windows leaves locked pages out of crash dumps only on request of the
// dumping tool, so locking is what can be done here.
#include "platform/secrets.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/diagnostics.h"

namespace {

size_t pageSize() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

// The allocation's layout: a guard page, a header page with the usable size,
// the secret's pages, a guard page. The secret starts at a page boundary.
struct Layout {
    size_t page;
    size_t dataPages;
    size_t total() const { return (dataPages + 3) * page; }
};

Layout layoutFor(size_t size) {
    size_t page = pageSize();
    return {page, (size + page - 1) / page + (size == 0 ? 1 : 0)};
}

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

char* allocateSecret(size_t size) {
    Layout layout = layoutFor(size);
    auto* base = static_cast<char*>(VirtualAlloc(nullptr, layout.total(), MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    if (!base) return nullptr;
    char* header = base + layout.page;
    DWORD old = 0;
    if (!VirtualProtect(header, (layout.dataPages + 1) * layout.page, PAGE_READWRITE, &old)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    *reinterpret_cast<size_t*>(header) = size;
    char* secret = header + layout.page;
    VirtualLock(secret, layout.dataPages * layout.page);  // best effort: the working set may be too small
    return secret;  // committed pages are zero-filled
}

void releaseSecret(char* secret) {
    if (!secret) return;
    size_t page = pageSize();
    char* header = secret - page;
    Layout layout = layoutFor(*reinterpret_cast<size_t*>(header));
    SecureZeroMemory(secret, layout.dataPages * layout.page);
    VirtualUnlock(secret, layout.dataPages * layout.page);
    VirtualFree(header - page, 0, MEM_RELEASE);
}

void wipeSecretBytes(void* data, size_t size) { SecureZeroMemory(data, size); }

void keepOutOfCoreDumps(void* data, size_t size) {
    const auto page = static_cast<uintptr_t>(pageSize());
    const auto start = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size + page - 1) & ~(page - 1);
    if (!VirtualLock(reinterpret_cast<void*>(start), end - start)) {
        // The first failure only: the same records are protected again and again.
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true)) {
            logEvent(LogLevel::Warning, "secrets",
                     "secret records may reach the page file: VirtualLock: error " + std::to_string(GetLastError()));
        }
    }
}

namespace {

// Every thread's scratch buffer, in fiber-local storage whose callback wipes
// and frees it when the thread ends; the library's unload frees the index,
// which calls the callback for every buffer still held.
class ThreadScratch {
public:
    ThreadScratch() : index_(FlsAlloc(&ThreadScratch::threadEnded)) {}
    ~ThreadScratch() {
        if (index_ != FLS_OUT_OF_INDEXES) FlsFree(index_);
    }
    char* get(size_t size) {
        if (index_ == FLS_OUT_OF_INDEXES) return nullptr;
        if (auto* buffer = static_cast<char*>(FlsGetValue(index_))) return buffer;
        char* buffer = allocateSecret(size);
        if (buffer && !FlsSetValue(index_, buffer)) {
            releaseSecret(buffer);
            return nullptr;
        }
        return buffer;
    }

private:
    static void WINAPI threadEnded(void* buffer) { releaseSecret(static_cast<char*>(buffer)); }
    DWORD index_;
};

ThreadScratch threadScratch;

}  // namespace

char* threadSecretScratch(size_t size) { return threadScratch.get(size); }

char* secretBase64(const void* data, size_t size) {
    char* encoded = allocateSecret((size + 2) / 3 * 4 + 1);
    if (!encoded) return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    char* out = encoded;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (i + 1 < size) group |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < size) group |= bytes[i + 2];
        *out++ = kBase64Digits[group >> 18 & 63];
        *out++ = kBase64Digits[group >> 12 & 63];
        *out++ = i + 1 < size ? kBase64Digits[group >> 6 & 63] : '=';
        *out++ = i + 2 < size ? kBase64Digits[group & 63] : '=';
    }
    return encoded;
}
