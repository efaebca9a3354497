// SPDX-License-Identifier: BSD-2-Clause
// Protection with AES-256-GCM through CNG (bcrypt.dll): a fresh random
// 12-byte nonce per sealing and a 16-byte tag, under a 32-byte key read from
// its file at every call so that a changed GNSSLINK_KEY_FILE takes effect at
// once. The key file (default %APPDATA%\gnsslink\credentials.key) lives in
// the user's profile, whose folders only the user and the system may read.
#include "platform/credentials.h"

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/env.h"
#include "platform/secrets.h"
#include "platform/win32/text_win.h"

namespace {

// Seals a secret into prefixed Base64 text and opens such text again. Sealing obtains the key,
// making its file when there is none; opening takes the same steps backwards but creates no key,
// and tells failures apart by CredentialOpening values. In both, a KeyHolder carries the key bytes
// and wipes them on every way out, while a GcmKey does the cipher work for that one call.
// credentialDigest stands apart: its key is random and held in memory, so its digests can be
// compared only within one process.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// Ties the sizes used here to the overhead declared for callers; changing one alone stops the
// build.
static_assert(kNonceBytes + kTagBytes == kSealOverhead);

using Key = std::array<unsigned char, kKeyBytes>;

// SecureZeroMemory is not optimised away as a plain memset of a dying object may be, and the
// destructor covers the early returns too.
struct KeyHolder {
    Key key{};
    ~KeyHolder() { SecureZeroMemory(key.data(), key.size()); }
};

// Without APPDATA the default is empty, and obtainKey treats an empty path as a missing key file.
std::string keyFilePath() {
    std::string appData = platformSetting("APPDATA", "");
    return platformSetting("GNSSLINK_KEY_FILE", appData.empty() ? "" : appData + "\\gnsslink\\credentials.key");
}

void reportKeyProblem(const std::string& path, const std::string& problem) {
    logEvent(LogLevel::Warning, "credentials", "key file " + path + " " + problem);
}

// Makes the parents first, by recursion: for C:\a\b it makes C:\a, whose last separator at index 2
// ends the recursion before the drive. A path that exists but is no directory gives false.
bool makeFolders(const std::wstring& folder) {
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes & FILE_ATTRIBUTE_DIRECTORY;
    size_t cut = folder.find_last_of(L"\\/");
    if (cut != std::wstring::npos && cut > 2 && !makeFolders(folder.substr(0, cut))) return false;
    // Another process may make the folder after the check above, so finding it there counts as
    // success.
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Reads the key file: a plain file (no link) of exactly the key's size.
// *missing tells when there is none.
bool readKey(const std::string& path, Key& key, bool* missing) {
    *missing = false;
    // Opens a link itself and not its target, so that the attribute check below can see it.
    // Sharing only for reading keeps writers out while the key is read.
    HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if (!*missing) reportKeyProblem(path, "cannot be read: " + errorText(error));
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(file, &info) && GetFileType(file) == FILE_TYPE_DISK;
    if (ok && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        reportKeyProblem(path, "is a link; it is not used");
        ok = false;
    }
    DWORD got = 0;
    // The high half is tested too, or a file of 4 GiB plus 32 bytes would pass as 32. A wrong size
    // returns false with *missing still false, so obtainKey does not put a new key in its place.
    ok = ok && info.nFileSizeHigh == 0 && info.nFileSizeLow == key.size() &&
         ReadFile(file, key.data(), static_cast<DWORD>(key.size()), &got, nullptr) && got == key.size();
    CloseHandle(file);
    return ok;
}

// BCryptGenRandom takes a null algorithm handle only together with this flag.
bool randomBytes(unsigned char* out, size_t count) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// Makes a new key file: written to a temporary file that is then moved to
// the key's name without replacing, so a reader never sees half a key and
// two processes never overwrite each other's.
bool createKey(const std::string& path, Key& key) {
    std::wstring widePathOfKey = widePath(path);
    size_t cut = widePathOfKey.find_last_of(L"\\/");
    if (cut == std::wstring::npos || !makeFolders(widePathOfKey.substr(0, cut))) return false;
    // The temporary file lies in the key's own folder, so the move is a rename within one volume;
    // the process id keeps two processes from writing to the same file.
    std::wstring temp = widePathOfKey + L".new" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    // The flush puts the bytes on disk before the file gets the key's name.
    bool written = randomBytes(key.data(), key.size()) &&
                   WriteFile(file, key.data(), static_cast<DWORD>(key.size()), &put, nullptr) && put == key.size() &&
                   FlushFileBuffers(file);
    // CloseHandle stands first so that the handle is closed even when writing failed; in the other
    // order, && would skip it.
    written = CloseHandle(file) && written;
    // MOVEFILE_REPLACE_EXISTING is left out on purpose of the rule above: with it, a key already
    // in use would be lost, and with it all that was sealed under it.
    bool moved = written && MoveFileExW(temp.c_str(), widePathOfKey.c_str(), MOVEFILE_WRITE_THROUGH);
    // Saved before DeleteFileW can overwrite it. It means something only when the move was tried,
    // hence the test of written below.
    DWORD moveError = GetLastError();
    if (!moved) DeleteFileW(temp.c_str());
    if (moved) return true;
    bool missing = false;
    // Another caller made the key first: use that one.
    return written && (moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS) &&
           readKey(path, key, &missing);
}

// *missing tells, on failure, whether there was no key file at all.
bool obtainKey(Key& key, bool createWhenMissing, bool* missing) {
    *missing = true;
    std::string path = keyFilePath();
    if (path.empty()) return false;
    if (readKey(path, key, missing)) return true;
    // A key is made only when the file is absent. One that exists but cannot be used is left
    // alone, since a new key could not open what the old one sealed.
    return createWhenMissing && *missing && createKey(path, key);
}

// AES-GCM on the key: seals or opens in place of out.
class GcmKey {
public:
    // An early return leaves key_ null, which ok() reports, so callers ask ok() before seal or
    // open. The chaining mode is set before the key is generated because the key takes it from the
    // provider.
    explicit GcmKey(const Key& key) {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_AES_ALGORITHM, nullptr, 0))) return;
        if (!BCRYPT_SUCCESS(BCryptSetProperty(algorithm_, BCRYPT_CHAINING_MODE,
                                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                              sizeof(BCRYPT_CHAIN_MODE_GCM), 0)))
            return;
        BCryptGenerateSymmetricKey(algorithm_, &key_, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                   static_cast<ULONG>(key.size()), 0);
    }
    ~GcmKey() {
        // The key is destroyed before the provider it came from.
        if (key_) BCryptDestroyKey(key_);
        if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    // A copy would release the same handles twice.
    GcmKey(const GcmKey&) = delete;
    GcmKey& operator=(const GcmKey&) = delete;

    bool ok() const { return key_ != nullptr; }

    bool seal(const unsigned char* nonce, const unsigned char* in, size_t size, unsigned char* out,
              unsigned char* tag) {
        auto info = authInfo(nonce, tag);
        ULONG done = 0;
        // There is no separate IV and no padding: the nonce travels in info, the output is as long
        // as the input, and the tag is written through info.pbTag.
        return BCRYPT_SUCCESS(BCryptEncrypt(key_, const_cast<PUCHAR>(in), static_cast<ULONG>(size), &info, nullptr,
                                            0, out, static_cast<ULONG>(size), &done, 0));
    }

    bool open(const unsigned char* nonce, const unsigned char* in, size_t size, unsigned char* out,
              const unsigned char* tag) {
        auto info = authInfo(nonce, const_cast<unsigned char*>(tag));
        ULONG done = 0;
        // The call recomputes the tag and fails on a mismatch, so a different key or a single
        // changed byte in nonce, tag or text gives false.
        return BCRYPT_SUCCESS(BCryptDecrypt(key_, const_cast<PUCHAR>(in), static_cast<ULONG>(size), &info, nullptr,
                                            0, out, static_cast<ULONG>(size), &done, 0));
    }

private:
    // The result holds pointers and no copies, so nonce and tag must stay valid until the cipher
    // call returns. Sealing writes to the tag; opening only reads it.
    static BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO authInfo(const unsigned char* nonce, unsigned char* tag) {
        BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
        // Clears the structure and sets its size and version, so it must come before the fields
        // are filled in.
        BCRYPT_INIT_AUTH_MODE_INFO(info);
        info.pbNonce = const_cast<PUCHAR>(nonce);
        info.cbNonce = kNonceBytes;
        info.pbTag = tag;
        info.cbTag = kTagBytes;
        return info;
    }

    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
};

constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<unsigned char>& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes missing from the last group count as zero and their digits become '='. The single
        // byte 0x4D gives the group 0x4D0000, digits 19 and 16, and so "TQ==".
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= bytes[i + 2];
        out += kDigits[group >> 18 & 63];
        out += kDigits[group >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

// The inverse of kDigits. '=' gives -1 like any foreign character, which is how fromBase64 refuses
// padding in the wrong place.
int digitValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Padded Base64 and nothing else; false for anything else.
bool fromBase64(std::string_view text, std::vector<unsigned char>& out) {
    out.clear();
    // Empty text passes and yields no bytes; unprotectCredential turns it away by its minimum
    // size.
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        // Padding counts only at the end of the last group: "TQ==" has pad 2, while "TQ=A" has pad
        // 0 and fails at its '='.
        int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            // Padding adds six zero bits, so the real digits keep their places: "TQ==" gives
            // 0x4D0000 again, of which only the top byte is stored.
            int value = k >= 4 - pad ? 0 : digitValue(text[i + k]);
            if (value < 0) return false;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (pad < 2) out.push_back(static_cast<unsigned char>(group >> 8));
        if (pad < 1) out.push_back(static_cast<unsigned char>(group));
    }
    return true;
}

}  // namespace

// Also true for text of the other build, which unprotectCredential recognises but answers with
// OtherKey.
bool hasProtectedPrefix(std::string_view text) {
    return text.starts_with(kProtectedPrefix) || text.starts_with(kOtherBuildPrefix);
}

bool protectCredential(std::string_view secret, std::string& protectedText) {
    // Cleared first, so a failure leaves the caller with empty text and not with an older result.
    protectedText.clear();
    KeyHolder holder;
    bool missing = false;
    if (!obtainKey(holder.key, true, &missing)) return false;
    GcmKey key(holder.key);
    // Layout: nonce, tag, sealed secret.
    std::vector<unsigned char> sealed(kNonceBytes + kTagBytes + secret.size());
    unsigned char* nonce = sealed.data();
    // The order matters: the nonce must be filled before seal uses it. GCM loses its protection
    // when a nonce repeats under one key, so a failed random call ends the sealing.
    if (!key.ok() || !randomBytes(nonce, kNonceBytes) ||
        !key.seal(nonce, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                  nonce + kNonceBytes + kTagBytes, nonce + kNonceBytes))
        return false;
    // A secret of 5 bytes makes 33 sealed bytes and so 44 digits after the prefix.
    protectedText = std::string(kProtectedPrefix) + base64(sealed);
    return true;
}

CredentialOpening unprotectCredential(std::string_view protectedText, SecretBuffer& secret) {
    // Emptied first; only the Opened path at the end fills it.
    secret = SecretBuffer();
    if (!hasProtectedPrefix(protectedText)) return CredentialOpening::NotProtected;
    // Sealed by the Linux build, under its cipher and key.
    if (protectedText.starts_with(kOtherBuildPrefix)) return CredentialOpening::OtherKey;
    std::vector<unsigned char> sealed;
    if (!fromBase64(protectedText.substr(kProtectedPrefix.size()), sealed) ||
        sealed.size() < kNonceBytes + kTagBytes)
        return CredentialOpening::Damaged;
    KeyHolder holder;
    bool missing = false;
    // No key is created here, because a new one could not open text sealed earlier.
    if (!obtainKey(holder.key, false, &missing))
        return missing ? CredentialOpening::NoKey : CredentialOpening::UnusableKey;
    GcmKey key(holder.key);
    const unsigned char* nonce = sealed.data();
    // The size check above keeps this from wrapping below zero; exactly 28 bytes is a sealed empty
    // secret.
    const size_t secretBytes = sealed.size() - kNonceBytes - kTagBytes;
    // One byte more than the secret, so the size is not zero even for an empty secret; open writes
    // only the first secretBytes.
    SecretBuffer opened(secretBytes + 1);
    if (!opened) return CredentialOpening::NoMemory;
    if (!key.ok() || !key.open(nonce, nonce + kNonceBytes + kTagBytes, secretBytes,
                               reinterpret_cast<unsigned char*>(opened.data()), nonce + kNonceBytes))
        return CredentialOpening::OtherKey;
    // Handed over only after the tag has matched, so text that failed the check does not reach the
    // caller.
    secret = std::move(opened);
    return CredentialOpening::Opened;
}

// Computes HMAC-SHA-256 of the secret. The digest stays all zero when the provider or the hash
// object cannot be made.
CredentialDigest credentialDigest(std::string_view secret) {
    static unsigned char processKey[32];
    static std::once_flag made;
    // Concurrent first callers wait until the key is filled, so they all hash under the same one.
    std::call_once(made, [] { randomBytes(processKey, sizeof processKey); });
    CredentialDigest digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // The HMAC flag makes the provider use the key given to BCryptCreateHash.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return digest;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, processKey, sizeof processKey, 0))) {
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(secret.data())),
                       static_cast<ULONG>(secret.size()), 0);
        BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return digest;
}

void wipeSecret(std::string& secret) {
    // The characters are overwritten before clear(), which resets the length but need not erase
    // them.
    if (!secret.empty()) SecureZeroMemory(secret.data(), secret.size());
    secret.clear();
}
