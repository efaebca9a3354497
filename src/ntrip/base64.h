// SPDX-License-Identifier: BSD-2-Clause
// Base64 (RFC 4648, section 4) for the NTRIP authorization line.
#pragma once

// Does not block; any thread.
// The Base64 form of the zero-terminated text, zero-terminated, in secret
// memory (kept out of core dumps) that the caller releases with
// releaseSecret() of platform/secrets.h, which wipes it. nullptr for nullptr
// (and when memory runs out).
char* base64Encode(const char* text);
