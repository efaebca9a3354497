// SPDX-License-Identifier: BSD-2-Clause
// Storage-card files on the host file system. Handles are numbers of a
// HandleTable, so a handle closed by one caller never reaches a file another
// caller opened later.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/card_paths.h"
#include "platform/diagnostics.h"
#include "platform/env.h"
#include "platform/handle_table.h"
#include "platform/library_mutex.h"

namespace {

std::string storageCardRoot() {
    std::string home = homeFolder();
    if (home.ends_with('/')) home.pop_back();
    return platformSetting("GNSSLINK_STORAGE_CARD", home + "/.local/share/gnsslink/Storage Card");
}

struct OpenFile {
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    LibraryMutex lock;  // held while the descriptor is in use
    int fd GUARDED_BY(lock);
    bool created = false;      // made by fileCreateAlways: put in place at close
    bool writeFailed GUARDED_BY(lock) = false;  // a created file with a failed write is never put in place
    std::string finalPath;     // created files only
    std::string tempPath;      // created files only
};

HandleTable<OpenFile>& fileTable() {
    static HandleTable<OpenFile> table;
    return table;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Makes a rename in the folder survive a power loss.
bool syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Says why a file of the card could not be opened or created. A missing file
// in a folder that is there is no trouble: the pairing and settings files
// are made on the first save.
void reportOpenFailure(const char* devicePath, const std::string& host, int error, const char* doing) {
    std::string folder = folderOf(host);
    struct stat info {};
    if ((error == ENOENT || error == ENOTDIR) && (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
        std::string_view path(devicePath);
        size_t cut = path.find_last_of("\\/");
        logEvent(LogLevel::Warning, "files",
                 "the storage card folder " + std::string(path.substr(0, cut)) + " does not exist (" + folder +
                     ", under GNSSLINK_STORAGE_CARD): " + std::string(path.substr(cut + 1)) + " cannot be " + doing);
        return;
    }
    if (error == ENOENT) return;
    logEvent(LogLevel::Warning, "files", host + " cannot be " + doing + ": " + std::strerror(error));
}

FileHandle addFile(int fd, bool created, std::string finalPath, std::string tempPath) {
    auto file = std::make_shared<OpenFile>(fd);
    file->created = created;
    file->finalPath = std::move(finalPath);
    file->tempPath = std::move(tempPath);
    return fileTable().add(std::move(file));
}

// Puts a created file in place: its bytes on the medium first, then the
// rename, then the folder entry. Any failure leaves the old file.
bool commitCreated(OpenFile& file) REQUIRES(file.lock) {
    bool ok = !file.writeFailed && ::fsync(file.fd) == 0;
    ok = (::close(file.fd) == 0) && ok;
    file.fd = -1;
    if (ok) ok = ::rename(file.tempPath.c_str(), file.finalPath.c_str()) == 0;
    if (!ok) {
        ::unlink(file.tempPath.c_str());
        return false;
    }
    syncFolder(folderOf(file.finalPath));
    return true;
}

}  // namespace

std::string hostPathFor(const char* devicePath) {
    if (!devicePath) return {};
    std::optional<std::string> relative = cardRelativePath(devicePath, '/');
    return relative ? storageCardRoot() + '/' + *relative : std::string();
}

FileHandle fileOpenExisting(const char* devicePath) {
    std::string host = hostPathFor(devicePath);
    if (host.empty()) return kNoFile;
    // A symbolic link in place of a card file could lead anywhere outside the
    // card, and a terminal in its place must not become the host's
    // controlling terminal.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        reportOpenFailure(devicePath, host, errno, "opened");
        return kNoFile;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        logEvent(LogLevel::Warning, "files", host + " is not a file");
        ::close(fd);
        return kNoFile;
    }
    return addFile(fd, false, {}, {});
}

FileHandle fileCreateAlways(const char* devicePath) {
    std::string host = hostPathFor(devicePath);
    if (host.empty()) return kNoFile;
    // The new content goes to a private temporary file beside the old one,
    // so that the rename at close is atomic.
    std::string temp = folderOf(host) + "/." + host.substr(host.rfind('/') + 1) + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        reportOpenFailure(devicePath, host, errno, "created");
        return kNoFile;
    }
    return addFile(fd, true, std::move(host), std::move(temp));
}

int fileRead(FileHandle file, void* buffer, int count) {
    auto entry = fileTable().get(file);
    if (!entry || !buffer || count < 0) return -1;
    LibraryLock guard(entry->lock);
    if (entry->fd < 0) return -1;
    // Like a read from a disk file: the whole count unless the end comes first.
    int done = 0;
    while (done < count) {
        ssize_t got = ::read(entry->fd, static_cast<char*>(buffer) + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<int>(got);
    }
    return done;
}

int fileWrite(FileHandle file, const void* data, int count) {
    auto entry = fileTable().get(file);
    if (!entry || !data || count < 0) return -1;
    LibraryLock guard(entry->lock);
    if (entry->fd < 0) return -1;
    int done = 0;
    while (done < count) {
        ssize_t put = ::write(entry->fd, static_cast<const char*>(data) + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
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
    LibraryLock guard(entry->lock);
    struct stat info {};
    if (entry->fd < 0 || ::fstat(entry->fd, &info) != 0) return -1;
    return info.st_size;
}

int64_t filePosition(FileHandle file) {
    auto entry = fileTable().get(file);
    if (!entry) return -1;
    LibraryLock guard(entry->lock);
    return entry->fd < 0 ? -1 : ::lseek(entry->fd, 0, SEEK_CUR);
}

bool fileClose(FileHandle file) {
    auto entry = fileTable().remove(file);
    if (!entry) return false;
    LibraryLock guard(entry->lock);
    if (entry->created) return commitCreated(*entry);
    bool ok = ::close(entry->fd) == 0;
    entry->fd = -1;
    return ok;
}
