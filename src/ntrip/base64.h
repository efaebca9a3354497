// Base64 (RFC 4648, section 4) for the NTRIP authorization line.
#pragma once

// Does not block; any thread.
// The Base64 form of the zero-terminated text, newly allocated with malloc
// and zero-terminated; the caller releases it with free(). nullptr for
// nullptr (and when memory runs out).
char* base64Encode(const char* text);
