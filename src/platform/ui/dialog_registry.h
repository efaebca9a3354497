// The open dialog windows of the library. A dialog registers its window while
// it runs; endDialog may be called from any thread and ends it with a result.
#pragma once

#include <functional>

#include "gnsslink/gnsslink.h"

// Registers a running dialog; onEnd is called (once, on the thread that calls
// endDialog) with the result. Returns the dialog's window handle.
HWND registerDialog(std::function<void(int result)> onEnd);
// Forgets the dialog; endDialog on it does nothing afterwards.
void unregisterDialog(HWND dialog);
// Ends an open dialog with result. False, doing nothing, when the window is
// not an open dialog.
bool endDialog(HWND dialog, int result);
