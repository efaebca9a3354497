// SPDX-License-Identifier: BSD-2-Clause
// Inside the storage-card files (files.h): how a device path of the card maps
// to a path below the card's folder, the same on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The path below the card's folder that devicePath ("\Storage Card\a\b")
// maps to, its parts joined by separator ("a/b"); nothing when it maps to
// none: outside "\Storage Card\", or a part that is empty, "." or "..", or
// holds one of the characters refused. Both separators of the device ("\"
// and "/") split parts, so "/" cannot hide a "..".
std::optional<std::string> cardRelativePath(std::string_view devicePath, char separator,
                                            std::string_view refused = {});
