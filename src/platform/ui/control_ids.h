// SPDX-License-Identifier: BSD-2-Clause
// The numbers of the dialog templates of resources/dialogs.rc, and of the
// controls and pictures that several of them share.
#pragma once

constexpr int kDeviceSearchDialog = 102;
constexpr int kDeviceConfigDialog = 103;
constexpr int kMainNtripDialog = 105;
constexpr int kMountPointDialog = 106;
constexpr int kNtripSettingsDialog = 107;
constexpr int kServerListDialog = 108;
constexpr int kServerEditorDialog = 109;

// The status line of the main NTRIP dialog 105 and the mount-point dialog 106.
constexpr int kDialogStatusControl = 1022;
// The signal-quality pictures of the main NTRIP dialog, from no bar to four.
constexpr int signalBitmaps[] = {1030, 1031, 1032, 1033, 1034};
