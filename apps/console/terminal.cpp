// SPDX-License-Identifier: BSD-2-Clause
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Finds out whether a terminal can show colours, and how large it is. The colour answer comes from
// the compiled terminfo entry of the type in TERM: the folders are searched in order, and the
// first entry that opens is parsed for its colour count. Unknown types and unreadable entries
// count as no colours, and a size that cannot be had falls back to the ScreenSize defaults.
constexpr int kMaxColoursIndex = 13;  // max_colors among terminfo's numbers
constexpr int kLegacyMagic = 0432;    // numbers of 16 bits
constexpr int kWideMagic = 01036;     // numbers of 32 bits

int16_t little16(const std::string& data, size_t at) {
    // The unsigned casts keep a byte of 0x80 or more from spreading its sign over the other byte.
    // The final cast makes 0xFFFF read as -1, terminfo's mark for an absent number.
    return static_cast<int16_t>(static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8);
}

// max_colors of a compiled terminfo entry, -1 when absent or unreadable.
int maxColours(const std::string& entry) {
    if (entry.size() < 12) return -1;
    int magic = little16(entry, 0);
    if (magic != kLegacyMagic && magic != kWideMagic) return -1;
    int namesSize = little16(entry, 2), boolCount = little16(entry, 4), numberCount = little16(entry, 6);
    // Negative sizes would wrap in the size_t sums below, and the table must reach past index 13.
    if (namesSize < 0 || boolCount < 0 || numberCount <= kMaxColoursIndex) return -1;
    size_t numbers = 12 + static_cast<size_t>(namesSize + boolCount);
    // Names of 20 bytes and 37 booleans end at 69, so the numbers start at 70; entry 13 is then at
    // 96 with 16-bit numbers, at 122 with 32-bit ones.
    numbers += numbers % 2;  // the numbers start on an even byte
    size_t width = magic == kWideMagic ? 4 : 2;
    size_t at = numbers + kMaxColoursIndex * width;
    if (at + width > entry.size()) return -1;
    if (width == 2) return little16(entry, at);
    // The low half goes through uint16_t so that its sign does not overwrite the high half.
    return static_cast<int>(static_cast<uint16_t>(little16(entry, at)) | static_cast<uint32_t>(little16(entry, at + 2)) << 16);
}

// Where terminfo entries live, in the order ncurses looks.
std::vector<std::string> terminfoFolders() {
    std::vector<std::string> folders;
    if (const char* own = std::getenv("TERMINFO"); own && *own) folders.emplace_back(own);
    if (const char* home = std::getenv("HOME"); home && *home) folders.push_back(std::string(home) + "/.terminfo");
    if (const char* list = std::getenv("TERMINFO_DIRS")) {
        std::string dirs = list;
        // Running while start <= size ends the loop just after the last piece. Empty pieces are
        // skipped, so "a::b" adds two folders.
        for (size_t start = 0, end; start <= dirs.size(); start = end + 1) {
            end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            if (end > start) folders.push_back(dirs.substr(start, end - start));
        }
    }
    for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) folders.emplace_back(system);
    return folders;
}

}  // namespace

int terminfoColours(const std::string& term) {
    // A type is a file name, never a path.
    if (term.empty() || term[0] == '.' || term.find('/') != std::string::npos) return 0;
    for (const std::string& folder : terminfoFolders()) {
        // Entries are filed under their first character, as in x/xterm.
        std::ifstream file(folder + "/" + term[0] + "/" + term, std::ios::binary);
        if (!file) continue;
        std::string entry((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The search ends here even if the entry is unreadable; its -1 becomes 0.
        return std::max(maxColours(entry), 0);
    }
    return 0;
}

bool colourWanted(int fd, bool noColourOption) {
    if (noColourOption || !isatty(fd)) return false;
    // An empty NO_COLOR counts as not set.
    if (const char* noColour = std::getenv("NO_COLOR"); noColour && *noColour) return false;
    const char* term = std::getenv("TERM");
    return term && terminfoColours(term) >= 8;
}

ScreenSize terminalSize(int fd) {
    winsize size{};
    // Some terminals report success with a size of zero, which would leave no room to draw.
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return {};
    return {size.ws_col, size.ws_row};
}
