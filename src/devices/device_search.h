// SPDX-License-Identifier: BSD-2-Clause
// The Bluetooth device search, dialog 102: lists the devices in range and
// assigns the selected one to the base or the rover. The search runs on a
// thread of its own and a second thread blinks the Bluetooth picture
// meanwhile.
#pragma once

#include <atomic>
#include <cstdint>

#include "gnsslink/gnsslink.h"
#include "platform/ui/dialogs.h"

constexpr int kMaxDiscovered = 10;
constexpr int kListTextUnits = 50;  // list texts are built and fetched in buffers of this size

// Controls of dialog 102.
constexpr int kSearchIdlePicture = 1009;
constexpr int kSearchBusyPicture = 1010;
constexpr int kDeviceList = 1007;
constexpr int kAssignBaseButton = 1011;
constexpr int kAssignRoverButton = 1012;
constexpr int kRefreshButton = 1008;

constexpr int kDialogClosedResult = 16;  // what the window's close request ends a dialog with
constexpr unsigned kSearchShellFlags = 0x2D;  // done button, full screen, input panel down, empty menu

// What the last search found: entry i belongs to line i of the list.
extern std::atomic<uint64_t> discoveredDevices[kMaxDiscovered];
extern std::atomic<int> discoveredCount;
// The open search dialog, recorded when it initialises.
extern std::atomic<HWND> searchDialogWindow;

bool searchDialogProc(HWND dialog, DialogMessage message, int control);

// The search thread: fills the list of the dialog that started it (the one
// in searchDialogWindow when it starts), even when that dialog closes
// meanwhile, in which case its changes go nowhere.
void runDeviceSearch();
// The blinking picture, until the worker is asked to stop.
void animateSearchIcon(HWND dialog);

// Starts runDeviceSearch on a worker thread of its own. False when no thread
// could be started.
bool startDeviceSearch();
// Waits until every search has ended by itself.
void finishDeviceSearches();
// Asks every search to stop (a search that waits on the radio ends at once)
// and waits until they have ended: the library is unloading.
void stopDeviceSearches();
