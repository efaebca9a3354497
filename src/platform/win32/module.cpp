// SPDX-License-Identifier: BSD-2-Clause
#include "platform/module.h"

#include <windows.h>

void* currentModule() {
    HMODULE module = nullptr;
    // The module that holds this function; its reference count stays as it is.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&currentModule), &module))
        return nullptr;
    return module;
}
