/*
 * Maps each open window to the callback that ends it, under one mutex. endDialog and
 * unregisterDialog both remove the entry, so whichever comes first decides whether the callback
 * runs.
 */
#include "platform/ui/dialog_registry.h"

#include <map>
#include <mutex>

namespace {

std::mutex registryMutex;
std::map<HWND, std::function<void(int)>> openDialogs;
uintptr_t nextWindow = 0x1000;

}  // namespace

HWND registerDialog(std::function<void(int result)> onEnd) {
    std::lock_guard lock(registryMutex);
    // Window handles are never reused, so a late endDialog cannot reach a
    // dialog opened afterwards.
    HWND window = reinterpret_cast<HWND>(nextWindow += 0x10);
    openDialogs.emplace(window, std::move(onEnd));
    return window;
}

void unregisterDialog(HWND dialog) {
    std::lock_guard lock(registryMutex);
    openDialogs.erase(dialog);
}

bool endDialog(HWND dialog, int result) {
    std::function<void(int)> onEnd;
    {
        std::lock_guard lock(registryMutex);
        auto it = openDialogs.find(dialog);
        if (it == openDialogs.end()) return false;
        onEnd = std::move(it->second);
        openDialogs.erase(it);
    }
    // Called with the lock released, so the callback may itself register or end dialogs without
    // deadlock.
    onEnd(result);
    return true;
}
