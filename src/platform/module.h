// SPDX-License-Identifier: BSD-2-Clause
// The library's own module, as the loader sees it.
#pragma once

// A handle that stands for the loaded library (its base address).
void* currentModule();
