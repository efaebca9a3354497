// SPDX-License-Identifier: BSD-2-Clause
// The platform settings: environment variables, read when they are needed so
// that a test can change them between runs.
#pragma once

#include <string>

// The value of the variable, or fallback when it is unset or empty.
std::string platformSetting(const char* name, const std::string& fallback);
// $HOME, or "/" when unset.
std::string homeFolder();
