// SPDX-License-Identifier: BSD-2-Clause
#include "platform/win32/bth_api.h"

#include <ws2bth.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/win32/bluetooth_choice.h"
#include "platform/win32/text_win.h"

namespace {

// The Bluetooth API's radio calls, from bthprops.cpl.
struct FindRadioParams {
    DWORD dwSize;
};
using FindFirstRadio = HANDLE(WINAPI*)(const FindRadioParams*, HANDLE*);
using FindRadioClose = BOOL(WINAPI*)(HANDLE);
using EnableIncomingConnections = BOOL(WINAPI*)(HANDLE, BOOL);

// A pointer stays null when the library or its export is missing, so each use tests it first.
struct RadioCalls {
    FindFirstRadio findFirst = nullptr;
    FindRadioClose findClose = nullptr;
    EnableIncomingConnections enableIncoming = nullptr;
};

// Resolves the calls once, at first use. The module is not freed, so the pointers stay valid for
// the rest of the process.
const RadioCalls& radioCalls() {
    static const RadioCalls calls = [] {
        RadioCalls found;
        // The flag limits the search to the system folder, so a file of the same name beside the
        // program is not loaded.
        HMODULE module = LoadLibraryExW(L"bthprops.cpl", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return found;
        found.findFirst = reinterpret_cast<FindFirstRadio>(
            reinterpret_cast<void*>(GetProcAddress(module, "BluetoothFindFirstRadio")));
        found.findClose = reinterpret_cast<FindRadioClose>(
            reinterpret_cast<void*>(GetProcAddress(module, "BluetoothFindRadioClose")));
        found.enableIncoming = reinterpret_cast<EnableIncomingConnections>(
            reinterpret_cast<void*>(GetProcAddress(module, "BluetoothEnableIncomingConnections")));
        return found;
    }();
    return calls;
}

HANDLE systemFirstRadio() {
    const RadioCalls& calls = radioCalls();
    if (!calls.findFirst) return nullptr;
    // The API identifies the structure by its size, so dwSize must be filled in before the call.
    FindRadioParams params{sizeof params};
    HANDLE radio = nullptr;
    HANDLE find = calls.findFirst(&params, &radio);
    if (!find) return nullptr;
    // The search handle and the radio handle are separate: closing the search leaves radio open,
    // and the caller releases it through closeRadio.
    if (calls.findClose) calls.findClose(find);
    return radio;
}

bool systemEnableConnections(HANDLE radio, bool on) {
    const RadioCalls& calls = radioCalls();
    return calls.enableIncoming && calls.enableIncoming(radio, on ? TRUE : FALSE);
}

void systemCloseRadio(HANDLE radio) {
    if (radio) CloseHandle(radio);
}

const BthApi kSystemApi = {WSALookupServiceBeginW, WSALookupServiceNextW, WSALookupServiceEnd,
                           systemFirstRadio,       systemEnableConnections, systemCloseRadio};

// Atomic, so that setBthApi can swap the table while other threads read it. Only the pointer is
// kept, so a table set there must outlive its use.
std::atomic<const BthApi*> current{&kSystemApi};

// The answers of one lookup, aligned for the query set.
constexpr DWORD kResultBytes = 4096;

}  // namespace

const BthApi& bthApi() { return *current.load(); }

void setBthApi(const BthApi* api) { current = api ? api : &kSystemApi; }

// Begins a lookup, takes one answer per lookupNext call until that call fails, then sorts by
// address. True with an empty list means that the inquiry ran and listed no device.
bool inquireBthDevices(std::vector<FoundDevice>* devices, std::string* error) {
    devices->clear();
    if (!winsockReady()) {
        *error = "Winsock cannot start";
        return false;
    }
    const BthApi& api = bthApi();
    WSAQUERYSETW restrictions{};
    restrictions.dwSize = sizeof restrictions;
    restrictions.dwNameSpace = NS_BTH;
    HANDLE lookup = nullptr;
    // A fresh inquiry (the stack's cache flushed), names and addresses.
    const DWORD flags = LUP_CONTAINERS | LUP_RETURN_NAME | LUP_RETURN_ADDR;
    if (api.lookupBegin(&restrictions, flags | LUP_FLUSHCACHE, &lookup) != 0) {
        // Taken at once, before another call can overwrite the thread's last error.
        int code = WSAGetLastError();
        *error = "the inquiry cannot start: " + errorText(static_cast<unsigned long>(code));
        return false;
    }
    // The uint64_t elements give the buffer the eight-byte alignment that the query set's pointers
    // need; 4096 bytes make 512 elements.
    std::vector<uint64_t> storage(kResultBytes / sizeof(uint64_t));
    for (;;) {
        // Set anew in each round, because lookupNext may write to it.
        DWORD length = kResultBytes;
        auto* results = reinterpret_cast<WSAQUERYSETW*>(storage.data());
        if (api.lookupNext(lookup, flags, &length, results) != 0) break;  // WSA_E_NO_MORE, or trouble: the end
        if (!results->lpcsaBuffer || !results->lpcsaBuffer->RemoteAddr.lpSockaddr) continue;
        const auto* address = reinterpret_cast<const SOCKADDR_BTH*>(results->lpcsaBuffer->RemoteAddr.lpSockaddr);
        if (address->addressFamily != AF_BTH) continue;
        FoundDevice device;
        // A Bluetooth address has 48 bits; the mask drops whatever stands above them.
        device.address = address->btAddr & 0xFFFFFFFFFFFFull;
        if (results->lpszServiceInstanceName && *results->lpszServiceInstanceName) {
            device.hasName = true;
            std::wstring_view name(results->lpszServiceInstanceName);
            // wchar_t has 16 bits on Windows, so the UTF-16 units are copied one for one,
            // surrogate pairs included.
            device.name.assign(name.begin(), name.end());
        }
        devices->push_back(std::move(device));
    }
    api.lookupEnd(lookup);
    std::sort(devices->begin(), devices->end(),
              [](const FoundDevice& a, const FoundDevice& b) { return a.address < b.address; });
    return true;
}
