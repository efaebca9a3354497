// SPDX-License-Identifier: BSD-2-Clause
// UTF-8 and UTF-16 for the Windows API's wide calls (paths, variables).
#pragma once

#include <string>
#include <string_view>

// Malformed UTF-8 becomes U+FFFD.
std::wstring widePath(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string utf8Of(std::wstring_view wide);
// The message of a Windows error code, in UTF-8, without a line end.
std::string errorText(unsigned long code);
