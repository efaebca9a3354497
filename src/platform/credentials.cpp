// SPDX-License-Identifier: BSD-2-Clause
// Protection with libsodium's secret box (XSalsa20-Poly1305): a fresh random
// nonce per sealing, the 32-byte key read from its file at every call so that
// a changed GNSSLINK_KEY_FILE takes effect at once.
#include "platform/credentials.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/env.h"

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

// Wipes the key when it goes out of scope.
struct KeyHolder {
    Key key{};
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

// Without a home folder there is no default: the key is never put at the
// top of the file system.
std::string keyFilePath() {
    std::string home = platformSetting("HOME", "");
    return platformSetting("GNSSLINK_KEY_FILE", home.empty() ? "" : home + "/.config/gnsslink/credentials.key");
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the folder and any missing folders above it, private to the user.
bool makeFolders(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    if (errno != ENOENT) return false;
    std::string parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent)) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool readExactly(int fd, unsigned char* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = ::read(fd, out + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool writeExactly(int fd, const unsigned char* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t put = ::write(fd, data + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// The diagnostics write a repeated line once a minute: a key is looked for
// at every protect and unprotect, and a settings file holds up to eleven
// passwords.
void reportKeyProblem(const std::string& path, const char* problem) {
    logEvent(LogLevel::Warning, "credentials", "key file " + path + " " + problem);
}

// Reads the key file; it must be a regular file of exactly the key's size
// that only its owner can read or write, and not a symbolic link. errno is
// ENOENT afterwards when there is no key file.
bool readKey(const std::string& path, Key& key) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOTDIR) errno = ENOENT;  // a file where a folder of the path should be
        if (errno == ELOOP) {
            reportKeyProblem(path, "is a symbolic link; it is not used");
            errno = EINVAL;
        }
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok && (info.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        reportKeyProblem(path, "can be read or written by others; it is not used (chmod 600 makes it private)");
        ok = false;
    }
    if (ok && info.st_size != static_cast<off_t>(key.size())) {
        reportKeyProblem(path, "is not a key of 32 bytes; it is not used");
        ok = false;
    }
    ok = ok && readExactly(fd, key.data(), key.size());
    ::close(fd);
    if (!ok) errno = EINVAL;
    return ok;
}

// Makes a new key file atomically: the key is written to a private
// temporary file that is then linked under the key's name, so a reader
// never sees half a key and two processes never overwrite each other's.
bool createKey(const std::string& path, Key& key) {
    std::string folder = folderOf(path);
    if (!makeFolders(folder)) return false;
    std::string temp = folder + "/.credentials-key-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    randombytes_buf(key.data(), key.size());
    bool written = ::fchmod(fd, 0600) == 0 && writeExactly(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
    int linkError = errno;
    ::unlink(temp.c_str());
    if (linked) return true;
    // Another caller made the key first: use that one.
    return written && linkError == EEXIST && readKey(path, key);
}

// errno is ENOENT afterwards when there is no key file and none was made.
bool obtainKey(Key& key, bool createWhenMissing) {
    if (sodium_init() < 0) return false;
    std::string path = keyFilePath();
    if (path.empty()) {
        logEvent(LogLevel::Warning, "credentials", "no key file: neither GNSSLINK_KEY_FILE nor HOME is set");
        errno = ENOENT;
        return false;
    }
    if (readKey(path, key)) return true;
    if (!createWhenMissing || errno != ENOENT) return false;
    if (createKey(path, key)) return true;
    int error = errno;
    reportKeyProblem(path, (std::string("cannot be made: ") + std::strerror(error)).c_str());
    errno = error;
    return false;
}

}  // namespace

static_assert(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES == kSealOverhead);
static_assert(sodium_base64_ENCODED_LEN(kSealOverhead + 9, kBase64) - 1 ==
              protectedLength(9) - kProtectedPrefix.size());

bool hasProtectedPrefix(std::string_view text) {
    return text.starts_with(kProtectedPrefix) || text.starts_with(kOtherBuildPrefix);
}

bool protectCredential(std::string_view secret, std::string& protectedText) {
    protectedText.clear();
    KeyHolder holder;
    if (!obtainKey(holder.key, true)) return false;
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(secret.data()),
                          secret.size(), nonce, holder.key.data());
    std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), kBase64), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(), kBase64);
    encoded.pop_back();  // the terminator
    protectedText = std::string(kProtectedPrefix) + encoded;
    return true;
}

CredentialOpening unprotectCredential(std::string_view protectedText, SecretBuffer& secret) {
    secret = SecretBuffer();
    if (!hasProtectedPrefix(protectedText)) return CredentialOpening::NotProtected;
    // Sealed by the Windows build, under its cipher and key.
    if (protectedText.starts_with(kOtherBuildPrefix)) return CredentialOpening::OtherKey;
    std::string_view encoded = protectedText.substr(kProtectedPrefix.size());
    std::vector<unsigned char> sealed(encoded.size() / 4 * 3 + 3);
    size_t sealedBytes = 0;
    const char* end = nullptr;
    if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr, &sealedBytes, &end,
                          kBase64) != 0 ||
        end != encoded.data() + encoded.size() ||
        sealedBytes < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return CredentialOpening::Damaged;
    KeyHolder holder;
    if (!obtainKey(holder.key, false))
        return errno == ENOENT ? CredentialOpening::NoKey : CredentialOpening::UnusableKey;
    const unsigned char* nonce = sealed.data();
    size_t boxBytes = sealedBytes - crypto_secretbox_NONCEBYTES;
    SecretBuffer opened(boxBytes - crypto_secretbox_MACBYTES + 1);
    if (!opened) return CredentialOpening::NoMemory;
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(opened.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   boxBytes, nonce, holder.key.data()) != 0)
        return CredentialOpening::OtherKey;
    secret = std::move(opened);
    return CredentialOpening::Opened;
}

CredentialDigest credentialDigest(std::string_view secret) {
    static unsigned char processKey[crypto_generichash_KEYBYTES];
    static std::once_flag made;
    std::call_once(made, [] {
        if (sodium_init() < 0) return;  // then the digest is merely unkeyed
        randombytes_buf(processKey, sizeof processKey);
    });
    CredentialDigest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(secret.data()),
                       secret.size(), processKey, sizeof processKey);
    return digest;
}

void wipeSecret(std::string& secret) {
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}
