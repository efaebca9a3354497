// SPDX-License-Identifier: BSD-2-Clause
#include "platform/module.h"

#include <dlfcn.h>

// Finds the module by looking up this function's own address; nullptr if that fails.
void* currentModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&currentModule), &info) == 0) return nullptr;
    return info.dli_fbase;
}
