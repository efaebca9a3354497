// SPDX-License-Identifier: BSD-2-Clause
#include "platform/card_paths.h"

namespace {

// Takes a path apart after the fixed, case-sensitive card prefix and rejoins its parts once each
// has passed the checks.
constexpr std::string_view kCardPrefix = "\\Storage Card\\";

}  // namespace

std::optional<std::string> cardRelativePath(std::string_view path, char separator, std::string_view refused) {
    if (!path.starts_with(kCardPrefix)) return std::nullopt;
    path.remove_prefix(kCardPrefix.size());
    std::string relative;
    for (;;) {
        size_t end = path.find_first_of("\\/");
        std::string_view part = path.substr(0, end);
        // A trailing or doubled separator yields an empty part, so "\Storage Card\a\" is refused
        // even though "a" passed.
        if (part.empty() || part == "." || part == ".." || part.find_first_of(refused) != std::string_view::npos)
            return std::nullopt;
        if (!relative.empty()) relative += separator;
        relative += part;
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return relative;
}
