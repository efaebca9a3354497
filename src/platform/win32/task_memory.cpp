// SPDX-License-Identifier: BSD-2-Clause
// The task allocator of COM, as conversions hand their results out on Windows.
#include "platform/task_memory.h"

#include <objbase.h>

void* taskAlloc(size_t bytes) { return CoTaskMemAlloc(bytes == 0 ? 1 : bytes); }

void taskFree(void* block) { CoTaskMemFree(block); }
