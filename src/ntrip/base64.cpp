// SPDX-License-Identifier: BSD-2-Clause
// Base64 of the NTRIP credentials for the Basic authorization line, made by
// the platform in memory that is wiped when released.
#include "ntrip/base64.h"

#include <cstring>

#include "platform/secrets.h"

char* base64Encode(const char* text) {
    if (text == nullptr) return nullptr;
    return secretBase64(text, std::strlen(text));
}
