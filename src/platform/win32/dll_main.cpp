// SPDX-License-Identifier: BSD-2-Clause
// The loader's entry of gnsslink.dll. The C run-time's own entry calls it
// before it runs the library's exit handlers (the destructors of its static
// records), so those know that they run under the loader lock.
#include <windows.h>

#include "platform/win32/wait.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // reserved is set when the process exits: Windows has ended every other
    // thread by then. Without it the host unloads the library (FreeLibrary).
    if (reason == DLL_PROCESS_DETACH) noteLoaderDetach(reserved != nullptr);
    return TRUE;
}
