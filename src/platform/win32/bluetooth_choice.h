// SPDX-License-Identifier: BSD-2-Clause
// The Bluetooth backend of the Windows build, chosen from GNSSLINK_BLUETOOTH:
// "winsock" (the default: the system's Bluetooth stack through Winsock's
// AF_BTH sockets and the Windows Bluetooth API) or "emulated-tcp:DIR", where
// DIR stands for the radio neighbourhood: the device 00:11:22:33:44:55 is a
// listener on loopback whose TCP port is the first line of
// DIR\001122334455.tcp, its name the first line of DIR\001122334455.name
// (UTF-8). gnssbox-sim makes these entries (transport=bt-tcp:DIR:ADDR).
#pragma once

#include <cstdint>
#include <string>

enum class WindowsBluetooth { Winsock, EmulatedTcp, None };

struct WindowsBluetoothChoice {
    WindowsBluetooth kind = WindowsBluetooth::Winsock;
    std::string folder;   // emulated-tcp only
    std::string setting;  // the variable's value, for messages
};

// The backend chosen at the last load (chooseBluetoothBackend), or now.
WindowsBluetoothChoice windowsBluetooth();

// Emulated devices: the entry file's path of an address, and the address an
// entry's name ("001122334455.tcp") stands for.
std::string emulatedEntryPath(const std::string& folder, uint64_t address);
bool emulatedAddressOf(const std::string& fileName, uint64_t* address);

// Winsock started once for the process (WSAStartup is not allowed from
// DllMain, so it starts at first use). False when it cannot start.
bool winsockReady();
