// SPDX-License-Identifier: BSD-2-Clause
// The task allocator: blocks that one part of the library allocates and
// another part (or the caller of a conversion) releases.
#pragma once

#include <cstddef>

// A new block of bytes, or nullptr when there is no memory.
void* taskAlloc(size_t bytes);
// Releases a block from taskAlloc. Safe with nullptr.
void taskFree(void* block);
