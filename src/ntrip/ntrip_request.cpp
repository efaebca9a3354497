// SPDX-License-Identifier: BSD-2-Clause
// The composed lines of the NTRIP stream request.
#include "ntrip/ntrip_request.h"

#include <cstdio>
#include <cstring>

#include "ntrip/base64.h"
#include "platform/secrets.h"

namespace {

// For 99 credential characters this is 21 + (101 / 3) * 4 + 2 = 21 + 132 + 2 = 155: the division
// rounds up to whole groups of three.
constexpr int kLongestAuthorization =
    21 + (kMaxCredentials + 2) / 3 * 4 + 2;                 // "Authorization: Basic "
constexpr int kLongestGet = 5 + kMaxStreamMountPoint + 11;  // "GET /" ... " HTTP/1.0\r\n"
// Strictly less, so the terminator fits too and snprintf below cannot cut off the closing "\r\n".
static_assert(kLongestAuthorization < kRequestLineBytes);
static_assert(kLongestGet < kRequestLineBytes);

}  // namespace

int mountPointRequestable(const char* mountPoint) {
    if (mountPoint == nullptr) return 0;
    const size_t length = std::strlen(mountPoint);
    if (length == 0 || length > static_cast<size_t>(kMaxStreamMountPoint)) return 0;
    for (size_t i = 0; i < length; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below 0x20;
        // as unsigned they pass.
        const auto c = static_cast<unsigned char>(mountPoint[i]);
        if (c < 0x20 || c == 0x7F || c == ' ' || c == '?') return 0;
    }
    return 1;
}

int composeStreamRequestLine(char (&line)[kRequestLineBytes], const char* mountPoint) {
    line[0] = '\0';
    if (!mountPointRequestable(mountPoint)) return 0;
    std::snprintf(line, sizeof line, "GET /%s HTTP/1.0\r\n", mountPoint);
    return 1;
}

int composeAuthorizationLine(char (&line)[kRequestLineBytes], const char* credentials) {
    // Emptied before the checks, so each early return leaves an empty line.
    line[0] = '\0';
    if (credentials == nullptr || std::strlen(credentials) > static_cast<size_t>(kMaxCredentials))
        return 0;
    char* base64 = base64Encode(credentials);
    if (base64 == nullptr) return 0;
    // The buffer takes over the Base64 block, terminator included, and releases it on return.
    SecretBuffer encoded = SecretBuffer::adopt(base64, std::strlen(base64) + 1);
    std::snprintf(line, sizeof line, "Authorization: Basic %s\r\n", encoded.data());
    return 1;
}
