// SPDX-License-Identifier: BSD-2-Clause
// The calls of the Windows Bluetooth stack that the Winsock backend makes,
// behind a table so that unit tests run the backend on fakes: the name-space
// inquiry of Winsock (ws2_32) and the radio calls of the Bluetooth API
// (bthprops.cpl, loaded when first needed, so that a system without it still
// loads the library).
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bt_search.h"

struct BthApi {
    INT(WSAAPI* lookupBegin)(LPWSAQUERYSETW restrictions, DWORD flags, LPHANDLE lookup);
    INT(WSAAPI* lookupNext)(HANDLE lookup, DWORD flags, LPDWORD bufferLength, LPWSAQUERYSETW results);
    INT(WSAAPI* lookupEnd)(HANDLE lookup);
    // The first radio's handle (nullptr when there is none) and what the
    // mode call makes of it; closeRadio releases the handle.
    HANDLE (*firstRadio)();
    bool (*enableConnections)(HANDLE radio, bool on);
    void (*closeRadio)(HANDLE radio);
};

// The table in use: the system's, or the one a test set (nullptr restores
// the system's).
const BthApi& bthApi();
void setBthApi(const BthApi* api);

// The devices an inquiry of the stack finds, in address order; false with
// the reason in *error when it cannot run.
bool inquireBthDevices(std::vector<FoundDevice>* devices, std::string* error);
