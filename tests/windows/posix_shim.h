// SPDX-License-Identifier: BSD-2-Clause
// The few POSIX calls the unit tests' fakes make (environment and scratch
// folders), on the C run-time of Windows; force-included into the unit
// tests of the Windows build. The run-time's _putenv_s changes the process
// environment that the library reads as well.
#pragma once

#ifdef __cplusplus
#include <cstdlib>
#include <direct.h>
#include <io.h>
#include <process.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

// Replaces the trailing XXXXXX and makes the folder.
inline char* mkdtemp(char* pattern) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        static unsigned counter = 0;
        unsigned value = (static_cast<unsigned>(_getpid()) << 8) + counter++;
        char* end = pattern;
        while (*end) ++end;
        for (int i = 1; i <= 6 && end - i >= pattern; ++i) {
            end[-i] = "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
            value /= 36;
        }
        if (_mkdir(pattern) == 0) return pattern;
    }
    return nullptr;
}
#endif
