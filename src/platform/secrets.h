// SPDX-License-Identifier: BSD-2-Clause
// Working memory for secrets (passwords, credentials and what is made of
// them): kept out of core dumps and swap, and wiped when released; and the
// Base64 form of a secret, made in such memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

// size bytes, zero-filled, in pages that are locked in memory and left out
// of core dumps, with guard pages around them. Release with releaseSecret.
// nullptr when no memory can be had.
char* allocateSecret(size_t size);
// Wipes and releases memory of allocateSecret; nullptr does nothing.
void releaseSecret(char* secret);

// Overwrites size bytes in a way the compiler cannot leave out.
void wipeSecretBytes(void* data, size_t size);

// Keeps the pages that hold [data, data + size) out of core dumps and swap,
// for a secret that lives in a record of its own pages (alignas
// kSecretPageAlignment). Best effort: the first failure is reported in the
// diagnostics, later ones are not.
void keepOutOfCoreDumps(void* data, size_t size);
constexpr size_t kSecretPageAlignment = 4096;

// The calling thread's own zero-filled scratch buffer of secret memory, of
// size bytes (every caller asks for the same size): it lives until the
// thread ends or the library is unloaded, and is wiped then. nullptr when no
// memory can be had. Unlike a thread_local owner it never keeps the library
// loaded after dlclose.
char* threadSecretScratch(size_t size);

// Base64 (RFC 4648, section 4, with padding) of size bytes, zero-terminated,
// in memory of allocateSecret. nullptr when no memory can be had.
char* secretBase64(const void* data, size_t size);

// Owns one buffer of allocateSecret: wiped and released however the owner's
// scope is left, an exception included. Empty (no data) when no memory could
// be had. Move-only.
class SecretBuffer {
public:
    SecretBuffer() = default;
    explicit SecretBuffer(size_t size) : data_(allocateSecret(size)), size_(data_ ? size : 0) {}
    // Takes over memory of allocateSecret (or secretBase64) of size bytes.
    static SecretBuffer adopt(char* secret, size_t size) {
        SecretBuffer owner;
        owner.data_ = secret;
        owner.size_ = secret ? size : 0;
        return owner;
    }
    SecretBuffer(SecretBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    SecretBuffer& operator=(SecretBuffer&& other) noexcept {
        if (this != &other) {
            releaseSecret(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { releaseSecret(data_); }

    char* data() const { return data_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    // The zero-terminated text the buffer holds (empty for no buffer).
    std::string_view text() const { return data_ ? std::string_view(data_, strnlen(data_, size_)) : std::string_view(""); }
    // Replaces the content with text, cut to what the buffer holds with its
    // terminator; the rest is zeroed.
    void assign(std::string_view text) {
        if (!data_) return;
        size_t length = std::min(text.size(), size_ - 1);
        std::memcpy(data_, text.data(), length);
        std::memset(data_ + length, 0, size_ - length);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
};
