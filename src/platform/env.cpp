// SPDX-License-Identifier: BSD-2-Clause
#include "platform/env.h"

#include <cstdlib>

// Looks settings up in the process environment on each call and returns copies, caching nothing.
std::string platformSetting(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // An unset variable gives null, so the pointer is tested before its first character.
    return value && *value ? std::string(value) : fallback;
}

std::string homeFolder() { return platformSetting("HOME", "/"); }
