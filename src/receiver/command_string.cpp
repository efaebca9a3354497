// SPDX-License-Identifier: BSD-2-Clause
#include "receiver/command_string.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Copies the token at cursor into out, keeping at most capacity - 1
// characters and consuming the rest. The first character belongs to the token
// whatever it is (so ",5" is one opcode text); the token ends before stopA,
// stopB or the end of the text.
static void readToken(const char* text, int& cursor, char stopA, char stopB, char* out,
                      int capacity) {
    int kept = 0;
    auto take = [&] {
        if (kept < capacity - 1) out[kept++] = text[cursor];
        ++cursor;
    };
    if (text[cursor] != '\0') take();
    while (text[cursor] != stopA && text[cursor] != stopB && text[cursor] != '\0') take();
    out[kept] = '\0';
}

int readOpcode(const char* text, int& cursor) {
    // Seven digits cannot overflow an int, so atoi stays defined.
    char opcode[kOpcodeTextChars + 1];
    readToken(text, cursor, ',', '[', opcode, static_cast<int>(std::size(opcode)));
    if (text[cursor] == ',' || text[cursor] == '[') ++cursor;
    return std::atoi(opcode);
}

char* readArgument(const char* text, int& cursor) {
    char* argument = static_cast<char*>(std::malloc(kArgumentBlock));
    char scratch[kArgumentBlock];
    readToken(text, cursor, ',', ']', argument != nullptr ? argument : scratch, kArgumentBlock);
    if (text[cursor] == ',') {
        ++cursor;
    } else if (text[cursor] == ']') {
        ++cursor;
        // The character after "]" is normally the "," before the next command.
        if (text[cursor] != '\0') ++cursor;
    }
    return argument;
}

void skipArguments(const char* text, int& cursor) {
    if (cursor == 0 || text[cursor - 1] != '[') return;
    while (text[cursor] != '\0' && text[cursor] != ']') ++cursor;
    if (text[cursor] == ']') {
        ++cursor;
        if (text[cursor] != '\0') ++cursor;
    }
}

namespace {

// The search for a line feed followed by "S" goes a block of bytes at a time:
// sixteen bytes, which GCC and Clang turn into SSE2 or NEON where the target
// has them and into plain word operations elsewhere; on x86-64 Linux
// thirty-two bytes (AVX2) where the processor has them.
using NarrowBlock = unsigned char __attribute__((vector_size(16)));
// Four blocks are looked at before one branch: most reads hold no status
// line, and the branch and the test of a block cost more than its compares.
constexpr int kGroupBlocks = 4;

// Always inlined, so that each search is compiled for its own instructions.
#define GNSSLINK_INLINE_SEARCH inline __attribute__((always_inline))

// Sets 0xFF in hits at each byte of the block at `at` that is an "S" after
// a line feed. (Blocks go by reference: a vector wider than the target's
// registers has no fixed way of being passed by value.)
template <class Block>
GNSSLINK_INLINE_SEARCH void addStatusStartHits(const char* at, Block& hits) {
    Block here;
    Block before;
    std::memcpy(&here, at, sizeof here);
    std::memcpy(&before, at - 1, sizeof before);
    hits |= (here == Block{} + 'S') & (before == Block{} + '\n');
}

template <class Block>
GNSSLINK_INLINE_SEARCH bool anyHit(const Block& hits) {
    uint64_t words[sizeof(Block) / sizeof(uint64_t)];
    std::memcpy(words, &hits, sizeof words);
    uint64_t any = 0;
    for (uint64_t word : words) any |= word;
    return any != 0;
}

// Whether the block at `at` holds an "S" after a line feed.
template <class Block>
GNSSLINK_INLINE_SEARCH bool blockHasStatusStart(const char* at) {
    Block hits{};
    addStatusStartHits(at, hits);
    return anyHit(hits);
}

// The first index i in [from, to) where bytes[i - 1] is a line feed and
// bytes[i] is "S"; -1 when there is none.
int firstLineFeedS(const char* bytes, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (bytes[i] == 'S' && bytes[i - 1] == '\n') return i;
    }
    return -1;
}

// The same for [from, count), from >= 1. Whole groups and blocks are looked
// at without a branch per byte; only a stretch that holds the pattern is
// looked at byte by byte.
template <class Block>
GNSSLINK_INLINE_SEARCH int findLineFeedSBy(const char* bytes, int from, int count) {
    constexpr int kBlockBytes = sizeof(Block);
    constexpr int kGroupBytes = kGroupBlocks * kBlockBytes;
    int i = from;
    for (; i + kGroupBytes <= count; i += kGroupBytes) {
        Block hits{};
        for (int b = 0; b < kGroupBlocks; ++b) addStatusStartHits(bytes + i + b * kBlockBytes, hits);
        if (anyHit(hits)) return firstLineFeedS(bytes, i, i + kGroupBytes);
    }
    for (; i + kBlockBytes <= count; i += kBlockBytes) {
        if (blockHasStatusStart<Block>(bytes + i)) return firstLineFeedS(bytes, i, i + kBlockBytes);
    }
    // The last few bytes: the block that ends at count covers them (what it
    // holds before i was looked at already and holds no pattern).
    if (i < count && count - kBlockBytes >= from && !blockHasStatusStart<Block>(bytes + count - kBlockBytes))
        return -1;
    return firstLineFeedS(bytes, i, count);
}

#if defined(__x86_64__) && defined(__linux__)
using WideBlock = unsigned char __attribute__((vector_size(32)));

__attribute__((target("avx2"))) int findLineFeedSWide(const char* bytes, int from, int count) {
    return findLineFeedSBy<WideBlock>(bytes, from, count);
}

bool processorHasWideVectors() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

int findLineFeedS(const char* bytes, int from, int count) {
#if defined(__x86_64__) && defined(__linux__)
    if (processorHasWideVectors()) return findLineFeedSWide(bytes, from, count);
#endif
    return findLineFeedSBy<NarrowBlock>(bytes, from, count);
}

}  // namespace

int findStatusStart(const char* bytes, int count, ReceiverLink& link) {
    // The pattern is a line feed followed by "S"; statusMatch is 1 when the
    // previous chunk ended with the line feed.
    if (count <= 0) return -1;
    // Reads of a link take turns (the turn's atomics order them), so the
    // progress needs no ordering of its own: a relaxed store is a plain one.
    if (link.statusMatch.load(std::memory_order_relaxed) == 1 && bytes[0] == 'S') {
        link.statusMatch.store(0, std::memory_order_relaxed);
        return 0;
    }
    int start = findLineFeedS(bytes, 1, count);
    link.statusMatch.store(start < 0 && bytes[count - 1] == '\n' ? 1 : 0, std::memory_order_relaxed);
    return start;
}

// Index where the field starting at from ends: its "," or carriage return,
// or the end of the text (terminator or capacity).
static int fieldEnd(const char* line, int capacity, int from) {
    int i = from;
    while (i < capacity && line[i] != '\0' && line[i] != ',' && line[i] != '\r') ++i;
    return i;
}

static bool endsField(const char* line, int capacity, int index) {
    return index < capacity && (line[index] == ',' || line[index] == '\r');
}

namespace {

// Appends to a fixed buffer, always leaving room for the terminator that
// terminate() writes, and remembers when something did not fit. The texts
// are a few characters each: copied by a loop, not by a call.
struct BoundedText {
    char* out;
    int capacity;
    int length = 0;
    bool overflowed = false;

    void append(std::string_view text) {
        if (length + static_cast<int>(text.size()) >= capacity) {
            overflowed = true;
            return;
        }
        for (char c : text) out[length++] = c;
    }
    void terminate() { out[length] = '\0'; }
};

}  // namespace

void normalizeStatusLine(char* line, int capacity, ReceiverLink& link) {
    constexpr int kStatusPrefix = 7;  // "STATUS,", taken as read without comparing
    constexpr int kMarkedField = 5;
    if (capacity <= kStatusPrefix ||
        std::memchr(line, '\0', static_cast<size_t>(kStatusPrefix)) != nullptr)
        return;

    std::string_view fields[kStatusFields];
    int position = kStatusPrefix;
    for (auto& field : fields) {
        int end = fieldEnd(line, capacity, position);
        // The line ends before its ninth field: nothing to rewrite it from.
        if (!endsField(line, capacity, end)) return;
        field = std::string_view(line + position, static_cast<size_t>(end - position));
        position = end + 1;
    }
    if (position < capacity && line[position] == '\n') {
        // The box sends the old nine-field line: no rewriting from now on.
        link.extendedBox = 0;
        return;
    }
    int tenthEnd = fieldEnd(line, capacity, position);
    bool marked = tenthEnd > position && line[tenthEnd - 1] == '3';

    char work[kStatusWorkText];
    BoundedText text{work, std::min(kStatusWorkText, capacity)};
    text.append("STATUS,");
    for (int f = 0; f < kStatusFields; ++f) {
        if (f == kMarkedField && marked)
            text.append("64");
        else if (fields[f].empty())
            text.append(f < 2 ? "0.0" : "0");
        else
            text.append(fields[f]);
        if (f < kStatusFields - 1) text.append(",");
    }
    text.append("\r\n");
    if (text.overflowed) return;
    text.terminate();
    std::memcpy(line, work, static_cast<size_t>(text.length) + 1);
}

int overlayText(char* destination, const char* text, int start, int limit) {
    int length = static_cast<int>(std::strlen(text));
    int64_t first = std::max<int64_t>(0, -int64_t{start});
    int64_t end = std::min<int64_t>(length, int64_t{limit} - start);
    if (end > first)
        std::memcpy(destination + start + first, text + first, static_cast<size_t>(end - first));
    return length;
}
