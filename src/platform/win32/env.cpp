// SPDX-License-Identifier: BSD-2-Clause
// The platform settings from the process's environment, read through the
// wide calls so that paths in them may hold any character.
#include "platform/env.h"

#include <windows.h>

#include "platform/win32/text_win.h"

std::string platformSetting(const char* name, const std::string& fallback) {
    std::wstring wideName = widePath(name);
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size <= 1) return fallback;
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (length == 0 || length >= size) return fallback;
    value.resize(length);
    return utf8Of(value);
}

// The user's profile folder, where the per-user folders are.
std::string homeFolder() { return platformSetting("USERPROFILE", "C:\\"); }
