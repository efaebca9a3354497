// Numbers of controls and pictures that several dialog templates of
// resources/dialogs.rc share.
#pragma once

// The status line of the main NTRIP dialog 105 and the mount-point dialog 106.
constexpr int kStatusLineControl = 1022;
// The signal-quality pictures of the main NTRIP dialog, from no bar to four.
constexpr int signalBitmaps[] = {1030, 1031, 1032, 1033, 1034};
