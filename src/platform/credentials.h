// SPDX-License-Identifier: BSD-2-Clause
// Stored credentials in protected form: a secret sealed with a key that lives
// outside the storage card, in the file named by GNSSLINK_KEY_FILE (default
// $HOME/.config/gnsslink/credentials.key), made on first use. Like ssh with
// a private key, a key file that others may read or write, or that is a
// symbolic link, is not used (one line on standard error says why).
//
// The protected form is printable text without "<" and without white space:
// the prefix kProtectedPrefix, then Base64 of the nonce and the sealed secret.
// Its length follows from the secret's length alone (protectedLength).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/secrets.h"

// The prefix names the cipher. Sealed texts do not move between the Linux
// and the Windows builds: each recognises the other's prefix as a protected
// form it cannot open, so its password is asked for again.
#if defined(_WIN32)
constexpr std::string_view kProtectedPrefix = "{aes256gcm}";  // AES-256-GCM through CNG
constexpr size_t kSealOverhead = 28;                            // the nonce and the tag
#else
constexpr std::string_view kProtectedPrefix = "{secretbox}";  // libsodium's secret box
constexpr size_t kSealOverhead = 40;                          // the nonce and the authenticator
#endif
// The other build's protected form: protected, but never opened here.
#if defined(_WIN32)
constexpr std::string_view kOtherBuildPrefix = "{secretbox}";
#else
constexpr std::string_view kOtherBuildPrefix = "{aes256gcm}";
#endif

// Length of the protected form of a secret of secretBytes bytes.
constexpr size_t protectedLength(size_t secretBytes) {
    return kProtectedPrefix.size() + (secretBytes + kSealOverhead + 2) / 3 * 4;
}

// True when the text has the protected form's prefix.
bool hasProtectedPrefix(std::string_view text);

// Seals secret into its protected form. Makes the key file (and its folder)
// when there is none. False, leaving protectedText empty, when no key can be
// read or made.
bool protectCredential(std::string_view secret, std::string& protectedText);

// What opening a protected form came to.
enum class CredentialOpening {
    Opened,
    NotProtected,  // the text has no protected form's prefix
    Damaged,       // the prefix, but no well-formed sealed text after it
    NoKey,         // the key file is not there
    UnusableKey,   // a key file that is not used: its size, mode or kind
    OtherKey,      // sealed with another key, or altered since
    NoMemory,      // no secret memory for the opened secret
};
// Why a protected form did not open, for the diagnostics ("" for Opened).
inline const char* openingProblem(CredentialOpening opening) {
    switch (opening) {
        case CredentialOpening::Opened: return "";
        case CredentialOpening::NotProtected: return "is not in protected form";
        case CredentialOpening::Damaged: return "is damaged (no well-formed sealed text)";
        case CredentialOpening::NoKey: return "cannot be opened: the key file is not there";
        case CredentialOpening::UnusableKey: return "cannot be opened: the key file is not usable";
        case CredentialOpening::OtherKey: return "cannot be opened: it was sealed with another key, or altered";
        case CredentialOpening::NoMemory: return "cannot be opened: no secret memory";
    }
    return "cannot be opened";
}

// Opens a protected form into secret memory, zero-terminated (its size() is
// the secret's length and the terminator). Never makes a key. Anything but
// Opened leaves secret empty.
CredentialOpening unprotectCredential(std::string_view protectedText, SecretBuffer& secret);

// Overwrites a secret's bytes before its memory is given back.
void wipeSecret(std::string& secret);

// A keyed digest of a secret, under a key made afresh for each process:
// equal secrets give equal digests within the process, and a digest tells
// nothing of its secret. Lets a caller see whether a secret changed without
// keeping a copy of it.
using CredentialDigest = std::array<unsigned char, 32>;
CredentialDigest credentialDigest(std::string_view secret);
