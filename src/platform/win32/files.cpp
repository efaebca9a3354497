// SPDX-License-Identifier: BSD-2-Clause
// Storage-card files on an NTFS (or any) folder: "\Storage Card\..." maps to
// GNSSLINK_STORAGE_CARD (default %LOCALAPPDATA%\gnsslink\Storage Card).
// Handles are numbers of a HandleTable, so a handle closed by one caller
// never reaches a file another caller opened later.
#include "platform/files.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/card_paths.h"
#include "platform/diagnostics.h"
#include "platform/env.h"
#include "platform/handle_table.h"
#include "platform/win32/text_win.h"

namespace {

std::string storageCardRoot() {
    std::string local = platformSetting("LOCALAPPDATA", homeFolder() + "\\AppData\\Local");
    std::string root = platformSetting("GNSSLINK_STORAGE_CARD", local + "\\gnsslink\\Storage Card");
    while (root.size() > 3 && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    return root;
}

struct OpenFile {
    std::mutex lock;  // held while the handle is in use
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool created = false;      // made by fileCreateAlways: put in place at close
    bool writeFailed = false;  // a created file with a failed write is never put in place
    std::wstring finalPath;    // created files only
    std::wstring tempPath;     // created files only
};

HandleTable<OpenFile>& fileTable() {
    static HandleTable<OpenFile> table;
    return table;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('\\')); }

bool isFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Says why a file of the card could not be opened or created. A missing file
// in a folder that is there is no trouble: the pairing and settings files
// are made on the first save.
void reportOpenFailure(const char* devicePath, const std::string& host, DWORD error, const char* doing) {
    std::string folder = folderOf(host);
    if (!isFolder(folder)) {
        std::string_view path(devicePath);
        size_t cut = path.find_last_of("\\/");
        logEvent(LogLevel::Warning, "files",
                 "the storage card folder " + std::string(path.substr(0, cut)) + " does not exist (" + folder +
                     ", under GNSSLINK_STORAGE_CARD): " + std::string(path.substr(cut + 1)) + " cannot be " + doing);
        return;
    }
    if (error == ERROR_FILE_NOT_FOUND) return;
    logEvent(LogLevel::Warning, "files", host + " cannot be " + doing + ": " + errorText(error));
}

FileHandle addFile(HANDLE handle, bool created, std::wstring finalPath, std::wstring tempPath) {
    auto file = std::make_shared<OpenFile>();
    file->handle = handle;
    file->created = created;
    file->finalPath = std::move(finalPath);
    file->tempPath = std::move(tempPath);
    return fileTable().add(std::move(file));
}

// Puts a created file in place: its bytes on the medium first, then the
// replacing move, written through. Any failure leaves the old file.
bool commitCreated(OpenFile& file) {
    bool ok = !file.writeFailed && FlushFileBuffers(file.handle);
    ok = CloseHandle(file.handle) && ok;
    file.handle = INVALID_HANDLE_VALUE;
    if (ok)
        ok = MoveFileExW(file.tempPath.c_str(), file.finalPath.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileW(file.tempPath.c_str());
    return ok;
}

// A file of the card is a plain disk file, never a link that could lead
// off the card, nor a device.
bool plainDiskFile(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace

std::string hostPathFor(const char* devicePath) {
    if (!devicePath) return {};
    // A part with a colon could name a stream of a file or a device.
    std::optional<std::string> relative = cardRelativePath(devicePath, '\\', ":");
    return relative ? storageCardRoot() + '\\' + *relative : std::string();
}

FileHandle fileOpenExisting(const char* devicePath) {
    std::string host = hostPathFor(devicePath);
    if (host.empty()) return kNoFile;
    HANDLE handle = CreateFileW(widePath(host).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reportOpenFailure(devicePath, host, GetLastError(), "opened");
        return kNoFile;
    }
    if (!plainDiskFile(handle)) {
        logEvent(LogLevel::Warning, "files", host + " is not a file");
        CloseHandle(handle);
        return kNoFile;
    }
    return addFile(handle, false, {}, {});
}

FileHandle fileCreateAlways(const char* devicePath) {
    std::string host = hostPathFor(devicePath);
    if (host.empty()) return kNoFile;
    // The new content goes to a private temporary file beside the old one,
    // so that the replacing move at close is atomic.
    std::wstring folder = widePath(folderOf(host));
    std::wstring temp(MAX_PATH + 1, L'\0');
    if (!GetTempFileNameW(folder.c_str(), L"gnl", 0, temp.data())) {
        reportOpenFailure(devicePath, host, GetLastError(), "created");
        return kNoFile;
    }
    temp.resize(wcslen(temp.c_str()));
    HANDLE handle = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        reportOpenFailure(devicePath, host, error, "created");
        return kNoFile;
    }
    return addFile(handle, true, widePath(host), std::move(temp));
}

int fileRead(FileHandle file, void* buffer, int count) {
    auto entry = fileTable().get(file);
    if (!entry || !buffer || count < 0) return -1;
    std::lock_guard guard(entry->lock);
    if (entry->handle == INVALID_HANDLE_VALUE) return -1;
    int done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!ReadFile(entry->handle, static_cast<char*>(buffer) + done, count - done, &got, nullptr)) return -1;
        if (got == 0) break;
        done += static_cast<int>(got);
    }
    return done;
}

int fileWrite(FileHandle file, const void* data, int count) {
    auto entry = fileTable().get(file);
    if (!entry || !data || count < 0) return -1;
    std::lock_guard guard(entry->lock);
    if (entry->handle == INVALID_HANDLE_VALUE) return -1;
    int done = 0;
    while (done < count) {
        DWORD put = 0;
        if (!WriteFile(entry->handle, static_cast<const char*>(data) + done, count - done, &put, nullptr) ||
            put == 0) {
            entry->writeFailed = true;
            return -1;
        }
        done += static_cast<int>(put);
    }
    return done;
}

int64_t fileSize(FileHandle file) {
    auto entry = fileTable().get(file);
    if (!entry) return -1;
    std::lock_guard guard(entry->lock);
    LARGE_INTEGER size{};
    if (entry->handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(entry->handle, &size)) return -1;
    return size.QuadPart;
}

int64_t filePosition(FileHandle file) {
    auto entry = fileTable().get(file);
    if (!entry) return -1;
    std::lock_guard guard(entry->lock);
    LARGE_INTEGER zero{}, position{};
    if (entry->handle == INVALID_HANDLE_VALUE || !SetFilePointerEx(entry->handle, zero, &position, FILE_CURRENT))
        return -1;
    return position.QuadPart;
}

bool fileClose(FileHandle file) {
    auto entry = fileTable().remove(file);
    if (!entry) return false;
    std::lock_guard guard(entry->lock);
    if (entry->created) return commitCreated(*entry);
    bool ok = CloseHandle(entry->handle);
    entry->handle = INVALID_HANDLE_VALUE;
    return ok;
}
