// Working memory for secrets (passwords, credentials and what is made of
// them): kept out of core dumps and swap, and wiped when released; and the
// Base64 form of a secret, made in such memory.
#pragma once

#include <cstddef>

// size bytes, zero-filled, in pages that are locked in memory and left out
// of core dumps, with guard pages around them. Release with releaseSecret.
// nullptr when no memory can be had.
char* allocateSecret(size_t size);
// Wipes and releases memory of allocateSecret; nullptr does nothing.
void releaseSecret(char* secret);

// Overwrites size bytes in a way the compiler cannot leave out.
void wipeSecretBytes(void* data, size_t size);

// Room on the stack for text that may be a secret: wiped when it goes out of
// scope, whichever way the function that holds it returns.
template <size_t N>
struct WipedBuffer {
    char bytes[N];
    WipedBuffer() = default;
    ~WipedBuffer() { wipeSecretBytes(bytes, N); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
};

// Keeps the pages that hold [data, data + size) out of core dumps and swap,
// for a secret that lives in a record of its own pages (alignas
// kSecretPageAlignment). Best effort: nothing is reported.
void keepOutOfCoreDumps(void* data, size_t size);
constexpr size_t kSecretPageAlignment = 4096;

// Base64 (RFC 4648, section 4, with padding) of size bytes, zero-terminated,
// in memory of allocateSecret. nullptr when no memory can be had.
char* secretBase64(const void* data, size_t size);
