// SPDX-License-Identifier: BSD-2-Clause
#include "platform/task_memory.h"

#include <cstdlib>

// Asks for one byte when given zero, as malloc(0) may return nullptr.
void* taskAlloc(size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void taskFree(void* block) { std::free(block); }
