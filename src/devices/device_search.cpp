// SPDX-License-Identifier: BSD-2-Clause
#include "devices/device_search.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "links/link_table.h"
#include "platform/bt_search.h"
#include "platform/clock.h"
#include "platform/threads.h"

std::atomic<uint64_t> discoveredDevices[kMaxDiscovered];
std::atomic<int> discoveredCount{0};
std::atomic<HWND> searchDialogWindow{nullptr};

namespace {

constexpr int kBlinkMs = 1000;
constexpr std::u16string_view kInquiryFailed = u"Error al inicializar el bluetooth";
constexpr std::u16string_view kUnknownDevice = u"Desconocido";
constexpr std::u16string_view kBaseSuffix = u" (Base)";
constexpr std::u16string_view kRoverSuffix = u" (Rover)";

// Which search may write discoveredDevices: only the latest, so that a
// search that goes on after its dialog closed never mixes its devices into
// those of a newer one. The lock also keeps each entry and the count that
// makes it valid together.
LibraryMutex discoveredMutex;
int currentSearch GUARDED_BY(discoveredMutex) = 0;

// The search threads, joined by finishDeviceSearches, or when a later
// search starts after they have ended, or when the library goes away: a
// search never outlives the code and records it uses. Made on first use,
// so it goes before the records of the dialog model, which are made when
// the library loads.
struct SearchThread {
    WorkerThread* worker;
    std::shared_ptr<std::atomic<bool>> done;
};
struct SearchThreads {
    LibraryMutex mutex;
    std::vector<SearchThread> threads GUARDED_BY(mutex);
    ~SearchThreads() {
        for (SearchThread& s : threads) requestStop(s.worker);
        for (SearchThread& s : threads) joinWorker(s.worker);
    }
};
SearchThreads& searchThreads() {
    static SearchThreads all;
    return all;
}

// The first units of text, at most limit, never ending inside a surrogate
// pair.
std::u16string_view cutToUnits(std::u16string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] < 0xDC00) --end;
    return text.substr(0, end);
}

// The list line for a found device, within the 50-unit list buffers: a name
// too long for its suffix is shortened so that the suffix stays whole.
std::u16string lineText(const FoundDevice& device) {
    if (!device.hasName) return std::u16string(kUnknownDevice);
    std::u16string_view suffix;
    if (device.address == baseLink.btAddress) {
        suffix = kBaseSuffix;
    } else if (device.address == roverLink.btAddress) {
        suffix = kRoverSuffix;
    }
    const size_t room = kListTextUnits - 1 - suffix.size();
    std::u16string text(cutToUnits(device.name, room));
    text += suffix;
    return text;
}

int beginSearch() {
    LibraryLock lock(discoveredMutex);
    return ++currentSearch;
}

void resetDiscovered(int search) {
    LibraryLock lock(discoveredMutex);
    if (search == currentSearch) discoveredCount = 0;
}

void recordDiscovered(int search, uint64_t address) {
    LibraryLock lock(discoveredMutex);
    if (search != currentSearch) return;
    int count = discoveredCount;
    if (count >= kMaxDiscovered) return;
    discoveredDevices[count] = address;
    discoveredCount = count + 1;
}

// The device of the first selected line, if the last search found it.
bool selectedDevice(HWND dialog, int* line, uint64_t* address) {
    LibraryLock lock(discoveredMutex);
    int count = discoveredCount;
    for (int i = 0; i < count; ++i) {
        if (!isListItemSelected(dialog, kDeviceList, i)) continue;
        *line = i;
        *address = discoveredDevices[i];
        return true;
    }
    return false;
}

void assignSelectedDevice(HWND dialog, ReceiverLink& link, ReceiverLink& other) {
    int line;
    uint64_t address;
    if (!selectedDevice(dialog, &line, &address)) return;
    link.btAddress = address;
    link.onCable = 0;
    setLinkState(link, BtConnect);

    char16_t text[kListTextUnits];
    getListItemText(dialog, kDeviceList, line, text, kListTextUnits);
    std::u16string_view name = cutToUnits(text, kDisplayNameUnits - 1);
    std::fill(std::begin(link.displayName), std::end(link.displayName), u'\0');
    std::copy(name.begin(), name.end(), link.displayName);

    if (link.btAddress == other.btAddress) {
        setLinkState(other, Unassigned);
        other.btAddress = 0;
        other.displayName[0] = u'\0';
    }
    if (&link == &baseLink) {
        showMessageBox(dialog, u"Base asignada correctamente.", u"BASE", MessageBoxOk);
    } else {
        showMessageBox(dialog, u"Rover asignado correctamente.", u"ROVER", MessageBoxOk);
    }
}

void reapEndedSearches() {
    SearchThreads& all = searchThreads();
    LibraryLock lock(all.mutex);
    auto ended = std::partition(all.threads.begin(), all.threads.end(),
                                [](const SearchThread& s) { return !*s.done; });
    for (auto it = ended; it != all.threads.end(); ++it) joinWorker(it->worker);
    all.threads.erase(ended, all.threads.end());
}

}  // namespace

bool searchDialogProc(HWND dialog, DialogMessage message, int control) {
    switch (message) {
        case DialogInit:
            initDialogShell(dialog, kSearchShellFlags);
            searchDialogWindow = dialog;
            return true;
        case DialogClose:
            endDialog(dialog, kDialogClosedResult);
            return true;
        case DialogCommand:
            switch (control) {
                case IDOK:
                    endDialog(dialog, IDOK);
                    return true;
                case kRefreshButton:
                    startDeviceSearch();
                    return true;
                case kAssignBaseButton:
                    assignSelectedDevice(dialog, baseLink, roverLink);
                    return true;
                case kAssignRoverButton:
                    assignSelectedDevice(dialog, roverLink, baseLink);
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

// The stop request is looked at after each sleep, so the red-ringed sign
// shows at least once however short the search.
void animateSearchIcon(HWND dialog) {
    int k = 0;
    do {
        bool plain = k++ % 2 == 1;
        showControl(dialog, kSearchIdlePicture, plain);
        showControl(dialog, kSearchBusyPicture, !plain);
        repaintDialog(dialog);
        sleepMs(kBlinkMs);  // on a worker a stop request ends the sleep and the worker
    } while (!stopRequested());
}

// Ends what a search started, also when a stop request unwinds it; a stop
// that comes meanwhile waits until the clean-up is done.
struct SearchCleanup {
    WorkerThread* animation = nullptr;
    BtInquiry* inquiry = nullptr;
    ~SearchCleanup() {
        StopDeferral cleaningUp;
        btInquiryEnd(inquiry);
        requestStop(animation);
        joinWorker(animation);
    }
};

void runDeviceSearch() {
    HWND dialog = searchDialogWindow;
    int search = beginSearch();
    enableControl(dialog, kRefreshButton, false);
    {
        SearchCleanup started;
        started.animation = startWorker([dialog] { animateSearchIcon(dialog); });
        resetList(dialog, kDeviceList);
        repaintDialog(dialog);

        started.inquiry = btInquiryBegin();
        if (!started.inquiry) addListItem(dialog, kDeviceList, kInquiryFailed);
        resetDiscovered(search);
        FoundDevice device;
        for (int taken = 0; taken < kMaxDiscovered && btInquiryNext(started.inquiry, &device); ++taken) {
            // The entry before the line, so that a press on the line finds it.
            recordDiscovered(search, device.address);
            addListItem(dialog, kDeviceList, lineText(device));
        }
        repaintDialog(dialog);
    }  // the inquiry has ended and the animation stopped
    showControl(dialog, kSearchIdlePicture, true);
    showControl(dialog, kSearchBusyPicture, false);
    enableControl(dialog, kRefreshButton, true);
}

bool startDeviceSearch() {
    reapEndedSearches();
    auto done = std::make_shared<std::atomic<bool>>(false);
    SearchThreads& all = searchThreads();
    LibraryLock lock(all.mutex);
    all.threads.reserve(all.threads.size() + 1);
    // A worker, so that unloading can stop a search that waits on the radio.
    WorkerThread* worker = startWorker([done] {
        struct MarkDone {
            std::atomic<bool>& done;
            ~MarkDone() { done = true; }
        } markDone{*done};
        runDeviceSearch();
    });
    if (!worker) return false;
    all.threads.push_back({worker, done});
    return true;
}

namespace {

std::vector<SearchThread> takeSearchThreads() {
    std::vector<SearchThread> running;
    SearchThreads& all = searchThreads();
    LibraryLock lock(all.mutex);
    running.swap(all.threads);
    return running;
}

}  // namespace

void finishDeviceSearches() {
    for (SearchThread& s : takeSearchThreads()) joinWorker(s.worker);
}

void stopDeviceSearches() {
    std::vector<SearchThread> running = takeSearchThreads();
    for (SearchThread& s : running) requestStop(s.worker);
    for (SearchThread& s : running) joinWorker(s.worker);
}
