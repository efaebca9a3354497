// SPDX-License-Identifier: BSD-2-Clause
// The device configuration dialog, dialog 103: which device is the base and
// which the rover, Bluetooth or cable for each, and the way into the device
// search. Its done button applies the choices and saves the pairing file.
#pragma once

#include "gnsslink/gnsslink.h"
#include "platform/ui/dialogs.h"

// Controls of dialog 103.
constexpr int kBaseBluetoothButton = 1012;
constexpr int kBaseCableButton = 1013;
constexpr int kRoverBluetoothButton = 1014;
constexpr int kRoverCableButton = 1015;
constexpr int kBaseLabel = 1017;
constexpr int kRoverLabel = 1016;
constexpr int kBaseBluetoothPicture = 1021;
constexpr int kBaseCablePicture = 1020;
constexpr int kRoverBluetoothPicture = 1019;
constexpr int kRoverCablePicture = 1018;
constexpr int kSelectDevicesButton = 1008;

bool configDialogProc(HWND dialog, DialogMessage message, int control);
