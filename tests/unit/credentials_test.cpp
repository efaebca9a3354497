// SPDX-License-Identifier: BSD-2-Clause
#include "platform/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/scratch_key.h"

namespace {

namespace fs = std::filesystem;

// Exercises sealing secrets with a key kept in a file, opening them again, and refusing keys or
// texts that do not qualify. Tests that need a key hold a ScratchKeyFile for their whole body, and
// its useKeyFile changes which file the calls after it work with. Sealing comes first because it
// creates a missing key, which opening does not do. Tests seal through protect where success is
// taken for granted and call protectCredential directly where its result is under test. Openings
// go through unprotectInto, which gives both the cause and the text to compare.
unsigned modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type but keeps setuid, setgid and sticky next to the permissions: a
    // regular file's 0100600 becomes 0600, and a stray special bit would fail the comparison.
    return info.st_mode & 07777;
}

std::string protect(std::string_view secret) {
    std::string sealed;
    // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value; after a
    // failure the caller goes on with whatever sealed holds.
    EXPECT_TRUE(protectCredential(secret, sealed));
    return sealed;
}

// Opens into a std::string to compare; the result as unprotectCredential
// gives it.
CredentialOpening unprotectInto(std::string_view sealed, std::string& secret) {
    SecretBuffer opened;
    CredentialOpening result = unprotectCredential(sealed, opened);
    // The buffer's size counts one byte beyond the secret, so "geheim" has size 7 and six
    // characters are copied. When nothing was opened the length is 0, which also clears what the
    // caller's string held before.
    secret.assign(opened.data(), opened ? opened.size() - 1 : 0);
    return result;
}

TEST(Credentials, FirstProtectionMakesAPrivateKeyFileAndItsFolders) {
    ScratchKeyFile key;
    EXPECT_FALSE(fs::exists(key.path()));
    protect("geheim");
    // Fatal, because file_size below throws if the file is missing.
    ASSERT_TRUE(fs::exists(key.path()));
    EXPECT_EQ(fs::file_size(key.path()), 32u);
    EXPECT_EQ(modeOf(key.path()), 0600u);
    EXPECT_EQ(modeOf(key.directory() + "/config/gnsslink"), 0700u);
    EXPECT_EQ(modeOf(key.directory() + "/config"), 0700u);
    // Only the key is left in its folder: no temporary file.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(key.directory() + "/config/gnsslink")) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Credentials, KeyFileStaysTheSameAcrossProtections) {
    ScratchKeyFile key;
    std::string first = protect("a");
    std::ifstream in(key.path(), std::ios::binary);
    std::string keyBytes((std::istreambuf_iterator<char>(in)), {});
    std::string second = protect("a");
    std::ifstream again(key.path(), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), keyBytes);
    EXPECT_NE(first, second);  // a fresh nonce each time
    std::string secret;
    // The older text is opened after the second sealing, so a key replaced in between would show
    // here as well.
    EXPECT_EQ(unprotectInto(first, secret), CredentialOpening::Opened);
    EXPECT_EQ(secret, "a");
}

TEST(Credentials, ProtectedFormIsPrintableWithoutLessThanAndOpensToTheSecret) {
    ScratchKeyFile key;
    // The length 9 takes the eight bytes written plus the literal's closing zero byte, so this
    // secret must come back with a NUL in it.
    const std::string secrets[] = {"", "x", "pass word", std::string("\xe9\xf1\x80 caf\xe9", 9),
                                   std::string(49, 'z'), "<tag>&\"'"};
    for (const auto& secret : secrets) {
        std::string sealed = protect(secret);
        EXPECT_TRUE(hasProtectedPrefix(sealed));
        EXPECT_EQ(sealed.size(), protectedLength(secret.size()));
        for (char c : sealed) {
            // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
            // where it is unsigned they fail the second.
            EXPECT_TRUE(c > ' ' && c < 0x7f && c != '<') << sealed;
        }
        // Very short secrets prove nothing here: "" is found at position 0 of any text, and "x"
        // may turn up by chance.
        if (secret.size() > 3) {
            EXPECT_EQ(sealed.find(secret), std::string::npos);
        }
        std::string opened;
        EXPECT_EQ(unprotectInto(sealed, opened), CredentialOpening::Opened);
        EXPECT_EQ(opened, secret);
    }
}

TEST(Credentials, AnotherKeyOrNoKeyOpensNothing) {
    ScratchKeyFile key;
    std::string sealed = protect("geheim");
    key.useKeyFile("other/credentials.key");
    // Creates the second key file. Without it the opening below would end in NoKey instead of
    // OtherKey.
    protect("makes the other key");
    std::string secret = "stale";
    EXPECT_EQ(unprotectInto(sealed, secret), CredentialOpening::OtherKey);
    EXPECT_EQ(secret, "");

    key.useKeyFile("missing/credentials.key");
    EXPECT_EQ(unprotectInto(sealed, secret), CredentialOpening::NoKey);
    EXPECT_FALSE(fs::exists(key.path()));  // opening never makes a key
}

TEST(Credentials, DamagedOrForeignTextsOpenNothing) {
    ScratchKeyFile key;
    std::string sealed = protect("geheim");
    std::string flipped = sealed;
    // Picks a letter that differs from the one there, 'B' for 'A' and 'A' for anything else, so
    // the text keeps its length and its alphabet and only its content is wrong.
    flipped[kProtectedPrefix.size() + 30] = flipped[kProtectedPrefix.size() + 30] == 'A' ? 'B' : 'A';
    const std::string texts[] = {
        "geheim",
        std::string(kProtectedPrefix),
        std::string(kProtectedPrefix) + "not base64!",
        std::string(kProtectedPrefix) + "QUJD",  // too short for a nonce
        sealed.substr(0, sealed.size() - 4),
        sealed + " ",
        flipped,
        sealed.substr(kProtectedPrefix.size()),
    };
    for (const auto& text : texts) {
        std::string secret;
        // The texts fail for different causes, so only the absence of success is checked.
        EXPECT_NE(unprotectInto(text, secret), CredentialOpening::Opened) << text;
        EXPECT_EQ(secret, "");
    }
}

// A card moved from the Windows build: its sealed passwords are protected
// forms (never taken as passwords) that this build cannot open.
TEST(Credentials, TheOtherBuildsSealedTextIsProtectedButNeverOpened) {
    ScratchKeyFile key;
    std::string sealed = protect("geheim");
    // The body was sealed with the key in use, so the prefix alone has to cause the refusal.
    const std::string other = std::string(kOtherBuildPrefix) + sealed.substr(kProtectedPrefix.size());
    EXPECT_TRUE(hasProtectedPrefix(other));
    std::string secret;
    EXPECT_EQ(unprotectInto(other, secret), CredentialOpening::OtherKey);
    EXPECT_EQ(secret, "");
}

TEST(Credentials, KeyFileOfTheWrongSizeIsNeitherUsedNorReplaced) {
    ScratchKeyFile key;
    key.useKeyFile("short.key");
    // The temporary stream closes at the end of this statement, so all nine bytes are in the file
    // before it is used as a key.
    std::ofstream(key.path()) << "too short";
    std::string sealed;
    EXPECT_FALSE(protectCredential("geheim", sealed));
    EXPECT_EQ(sealed, "");
    // Still the nine bytes of "too short"; a newly made key would give 32.
    EXPECT_EQ(fs::file_size(key.path()), 9u);
}

// Like ssh with a private key: a key file that others may read or write, or
// a symbolic link in its place, is not used (nothing opens, nothing is
// sealed, the file stays as it is), and standard error says why in one line.
TEST(Credentials, KeyFileThatIsNotPrivateIsRefusedWithOneLine) {
    struct Case {
        const char* what;
        // Added to the 0600 of a fresh key, so group_read makes 0640.
        fs::perms added;
        bool symlink;
        const char* reason;
    };
    const Case cases[] = {
        {"group may read", fs::perms::group_read, false, "can be read or written by others"},
        {"others may read", fs::perms::others_read, false, "can be read or written by others"},
        {"group may write", fs::perms::group_write, false, "can be read or written by others"},
        {"others may write", fs::perms::others_write, false, "can be read or written by others"},
        {"symbolic link to a private key", fs::perms::none, true, "is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchKeyFile key;
        // Sealed while the key is still private, so the refusals below come from the change to the
        // file and not from a bad text.
        const std::string sealed = protect("geheim");
        std::string path = key.path();
        if (c.symlink) {
            key.useKeyFile("linked.key");
            // The target keeps its private mode, so being a link is the only thing wrong.
            fs::create_symlink(path, key.path());
            // The message must name the link, not the key it points to.
            path = key.path();
        } else {
            // Without the add option the call would replace the mode and take away the owner's own
            // access.
            fs::permissions(path, c.added, fs::perm_options::add);
        }
        const std::string keyBytes = [&] {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();

        testing::internal::CaptureStderr();
        std::string opened = "unchanged";
        EXPECT_NE(unprotectInto(sealed, opened), CredentialOpening::Opened);
        EXPECT_EQ(opened, "");
        std::string resealed;
        EXPECT_FALSE(protectCredential("geheim", resealed));
        EXPECT_NE(unprotectInto(sealed, opened), CredentialOpening::Opened);
        std::string errors = testing::internal::GetCapturedStderr();
        // One line for all three refused calls together, not one for each.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find(path), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), keyBytes) << "not replaced";
        EXPECT_EQ(fs::is_symlink(key.path()), c.symlink);
    }
}

TEST(Credentials, DigestsAreEqualForEqualSecretsOnly) {
    EXPECT_EQ(credentialDigest("geheim"), credentialDigest("geheim"));
    EXPECT_NE(credentialDigest("geheim"), credentialDigest("geheiM"));
    // The explicit length matters: a view made from "\0" alone would be empty, and the empty
    // secret would be compared with itself.
    EXPECT_NE(credentialDigest(""), credentialDigest(std::string_view("\0", 1)));
}

TEST(Credentials, DefaultKeyFileLivesUnderHome) {
    ScratchKeyFile key;
    // Copied into a string because setenv below may invalidate the pointer getenv returned.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // With this variable set, the key path would not be derived from HOME.
    unsetenv("GNSSLINK_KEY_FILE");
    setenv("HOME", key.directory().c_str(), 1);
    std::string sealed;
    bool made = protectCredential("geheim", sealed);
    unsetenv("HOME");
    std::string none;
    // With neither variable set there is no place for a key, so sealing has to fail.
    bool withoutHome = protectCredential("geheim", none);
    setenv("HOME", home.c_str(), 1);

    EXPECT_TRUE(made);
    EXPECT_TRUE(fs::exists(key.directory() + "/.config/gnsslink/credentials.key"));
    EXPECT_FALSE(withoutHome);
}

}  // namespace

namespace {

// A key that cannot be made (its folder would have to go where a file is)
// seals nothing and says why in the diagnostics; opening names its causes.
TEST(Credentials, AKeyThatCannotBeMadeIsReportedAndOpeningsNameTheirCause) {
    ScratchKeyFile key;
    // A file in the folder's place stops even root, which permission bits would not.
    std::ofstream(key.directory() + "/blocker") << "a file, not a folder";
    key.useKeyFile("blocker/credentials.key");
    testing::internal::CaptureStderr();
    std::string sealed;
    EXPECT_FALSE(protectCredential("geheim", sealed));
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("cannot be made"), std::string::npos) << errors;
    EXPECT_NE(errors.find(key.path()), std::string::npos) << errors;

    EXPECT_STREQ(openingProblem(CredentialOpening::Opened), "");
    // Listed by hand, so a new cause is only checked once it is added here.
    for (CredentialOpening opening : {CredentialOpening::NotProtected, CredentialOpening::Damaged,
                                      CredentialOpening::NoKey, CredentialOpening::UnusableKey,
                                      CredentialOpening::OtherKey, CredentialOpening::NoMemory})
        EXPECT_STRNE(openingProblem(opening), "");
    std::string opened;
    // No key file can exist at this path, yet neither result is NoKey: the form of the text is
    // judged before the key counts.
    EXPECT_EQ(unprotectInto(std::string(kProtectedPrefix) + "not base64!", opened), CredentialOpening::Damaged);
    EXPECT_EQ(unprotectInto("geheim", opened), CredentialOpening::NotProtected);
}

}  // namespace
