// SPDX-License-Identifier: BSD-2-Clause
// UTF-8 and UTF-16 for texts that cross into the platform layer (device
// names in files, texts for the diagnostics and the Qt view).
#pragma once

#include <string>
#include <string_view>

// Malformed sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
