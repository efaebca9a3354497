// SPDX-License-Identifier: BSD-2-Clause
// The script front end's files on Windows: opened without following a link
// (FILE_FLAG_OPEN_REPARSE_POINT) and used only when they are plain disk
// files, so a named pipe, a device or a link in their place is refused.
#include "platform/ui/script_files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/win32/text_win.h"

namespace {

// A plain file on a disk, not a directory, link or device.
bool plainDiskFile(HANDLE file, LARGE_INTEGER* size) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    size->LowPart = info.nFileSizeLow;
    size->HighPart = static_cast<LONG>(info.nFileSizeHigh);
    return true;
}

HANDLE openPlain(const std::string& path, DWORD access, DWORD disposition) {
    return CreateFileW(widePath(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::string readScriptFile(const std::string& path, std::string& text) {
    text.clear();
    HANDLE file = openPlain(path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return "cannot be read: " + errorText(GetLastError());
    LARGE_INTEGER size{};
    std::string problem;
    if (!plainDiskFile(file, &size)) {
        problem = "is not a regular file";
    } else if (size.QuadPart > static_cast<LONGLONG>(kMaxScriptBytes)) {
        problem = "is larger than 1 MB";
    } else {
        // One byte more than the size: a file that grew meanwhile is refused.
        text.resize(static_cast<size_t>(size.QuadPart) + 1);
        DWORD got = 0;
        if (!ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) {
            problem = "cannot be read: " + errorText(GetLastError());
        } else if (got > size.QuadPart) {
            problem = "changed while it was read";
        } else {
            text.resize(got);
        }
    }
    CloseHandle(file);
    if (!problem.empty()) text.clear();
    return problem;
}

FILE* openTranscript(const std::string& path, std::string& why) {
    HANDLE file = openPlain(path, GENERIC_WRITE, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        why = "cannot be written: " + errorText(GetLastError());
        return nullptr;
    }
    LARGE_INTEGER size{};
    if (!plainDiskFile(file, &size)) {
        why = "is not a regular file; no transcript is written";
        CloseHandle(file);
        return nullptr;
    }
    // Emptied only now that it is known to be a plain file.
    if (!SetEndOfFile(file)) {
        why = "cannot be written: " + errorText(GetLastError());
        CloseHandle(file);
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        why = "cannot be written";
        CloseHandle(file);
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "wb");
    if (!stream) {
        why = "cannot be written";
        _close(fd);
    }
    return stream;
}

bool scriptFileExists(const std::string& path) {
    return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
