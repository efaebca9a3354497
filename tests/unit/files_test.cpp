// SPDX-License-Identifier: BSD-2-Clause
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/scratch_card.h"

namespace {

// Checks the device-path file functions against a scratch card: how paths map to the host, what is
// refused, and when a created file takes effect. The tests prepare files through ScratchCard, act
// on them through file handles and then look at the host directory again, so a wrong result cannot
// hide behind the functions under test. Created files matter both before and after fileClose,
// because only the close puts them in place.
const char* const kFolder = "Program Files/VarnelGPS";
// Names a file inside kFolder as the device writes it; the two constants must change together.
const char* const kDevicePath = "\\Storage Card\\Program Files\\VarnelGPS\\ntripcfg.txt";

// Reads from the current position to the end and leaves the handle open. The small chunk forces
// several reads: the 11 bytes of "old content" do not fit into one. The loop stops at the end and
// on an error alike, so the expectation tells 0 from -1.
std::string readAll(FileHandle file) {
    std::string text;
    char chunk[7];
    int got;
    while ((got = fileRead(file, chunk, sizeof chunk)) > 0) text.append(chunk, got);
    EXPECT_EQ(got, 0);
    return text;
}

// A short write counts as a failure, just as -1 does.
bool writeText(FileHandle file, const std::string& text) {
    return fileWrite(file, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

struct PathCase {
    const char* devicePath;
    const char* hostRelative;  // nullptr: refused
};

TEST(StorageCardFiles, MapsDevicePathsIntoTheCardOnly) {
    ScratchCard card;
    // The accepted paths show that dots inside a name such as "..c" are harmless and that "/"
    // separates folders too. The refused ones have a ".", ".." or empty component, lack a file
    // name, or start with something other than the exact, case-sensitive card prefix.
    const PathCase cases[] = {
        {"\\Storage Card\\Program Files\\VarnelGPS\\btaddrs", "Program Files/VarnelGPS/btaddrs"},
        {"\\Storage Card\\ntripcfg.txt", "ntripcfg.txt"},
        {"\\Storage Card\\a.b\\..c", "a.b/..c"},
        {"\\Storage Card\\a/b", "a/b"},
        {"\\Storage Card\\..\\etc\\passwd", nullptr},
        {"\\Storage Card\\a\\..\\..\\b", nullptr},
        {"\\Storage Card\\a/../../b", nullptr},
        {"\\Storage Card\\a\\.\\b", nullptr},
        {"\\Storage Card\\a\\\\b", nullptr},
        {"\\Storage Card\\a\\", nullptr},
        {"\\Storage Card\\", nullptr},
        {"\\Storage Card", nullptr},
        {"\\Storage Cardx\\a", nullptr},
        {"\\storage card\\a", nullptr},
        {"Storage Card\\a", nullptr},
        {"\\Windows\\a", nullptr},
        {"C:\\a", nullptr},
        {"/etc/passwd", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // A refusal is reported as an empty string.
        std::string expected = c.hostRelative ? card.host(c.hostRelative) : "";
        EXPECT_EQ(hostPathFor(c.devicePath), expected) << c.devicePath;
    }
    EXPECT_EQ(hostPathFor(nullptr), "");
}

TEST(StorageCardFiles, RefusedPathsOpenNothing) {
    ScratchCard card;
    card.makeFolder("in");
    card.writeFile("in/x", "secret");
    EXPECT_EQ(fileOpenExisting("\\Storage Card\\in\\..\\in\\x"), kNoFile);
    // The path would resolve to the existing in/x, so the checks below can show that the refused
    // create neither emptied that file nor left another one beside it.
    EXPECT_EQ(fileCreateAlways("\\Storage Card\\in\\..\\in\\x"), kNoFile);
    EXPECT_EQ(fileOpenExisting("\\Windows\\x"), kNoFile);
    EXPECT_EQ(card.readFile("in/x"), "secret");
    EXPECT_EQ(card.listFolder("in"), "x");
}

TEST(StorageCardFiles, ReadsTheCardFolderFromTheEnvironmentAtEachCall) {
    ScratchCard first;
    std::string firstPath = hostPathFor("\\Storage Card\\f");
    {
        // Saves the first card's folder as the old value and restores it at the end of the block.
        // A folder remembered from the first lookup would fail the check inside.
        ScratchCard second;
        EXPECT_EQ(hostPathFor("\\Storage Card\\f"), second.host("f"));
    }
    EXPECT_EQ(hostPathFor("\\Storage Card\\f"), firstPath);

    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    unsetenv("GNSSLINK_STORAGE_CARD");
    setenv("HOME", "/home/surveyor", 1);
    EXPECT_EQ(hostPathFor("\\Storage Card\\f"), "/home/surveyor/.local/share/gnsslink/Storage Card/f");
    unsetenv("HOME");
    EXPECT_EQ(hostPathFor("\\Storage Card\\f"), "/.local/share/gnsslink/Storage Card/f");
    setenv("HOME", home.c_str(), 1);
}

TEST(StorageCardFiles, OpensOnlyExistingFilesAndNeverCreatesFolders) {
    ScratchCard card;
    EXPECT_EQ(fileOpenExisting(kDevicePath), kNoFile);
    // The parent folder does not exist yet, and the create has to fail rather than make it.
    EXPECT_EQ(fileCreateAlways(kDevicePath), kNoFile);
    EXPECT_FALSE(card.exists("Program Files"));

    card.makeFolder(kFolder);
    EXPECT_EQ(fileOpenExisting(kDevicePath), kNoFile);
    EXPECT_EQ(fileOpenExisting("\\Storage Card\\Program Files\\VarnelGPS"), kNoFile);  // a folder
    EXPECT_EQ(card.listFolder(kFolder), "");
}

// A symbolic link in place of the pairing or the settings file is not
// followed, wherever it points: reading opens nothing, and a save replaces
// the link itself, never the file it names.
TEST(StorageCardFiles, SymbolicLinksInPlaceOfCardFilesAreNotFollowed) {
    // The card is the folder "card" of the scratch folder; "secret" lies
    // beside it, outside the card.
    ScratchCard scratch;
    scratch.makeFolder(std::string("card/") + kFolder);
    // Moves the card one level down from where scratch put it. The destructor of scratch still
    // restores the value from before the test.
    setenv("GNSSLINK_STORAGE_CARD", scratch.host("card").c_str(), 1);
    scratch.writeFile("secret", "outside the card");
    for (const char* name : {"btaddrs", "ntripcfg.txt"}) {
        SCOPED_TRACE(name);
        const std::string relative = std::string("card/") + kFolder + "/" + name;
        const std::string devicePath = std::string("\\Storage Card\\Program Files\\VarnelGPS\\") + name;
        // The target exists and can be read, so an open that followed the link would succeed.
        std::filesystem::create_symlink(scratch.host("secret"), scratch.host(relative));
        EXPECT_EQ(fileOpenExisting(devicePath.c_str()), kNoFile);

        FileHandle created = fileCreateAlways(devicePath.c_str());
        ASSERT_NE(created, kNoFile);
        EXPECT_TRUE(writeText(created, "new"));
        EXPECT_TRUE(fileClose(created));
        // The close has put a file of its own in the link's place. Had the write gone through the
        // link, "secret" would now hold "new".
        EXPECT_FALSE(std::filesystem::is_symlink(scratch.host(relative)));
        EXPECT_EQ(scratch.readFile(relative), "new");
        EXPECT_EQ(scratch.readFile("secret"), "outside the card");
    }
}

// A terminal in place of a card file never becomes the host's controlling
// terminal (the file is refused either way, being no regular file). Needs
// the right to make device nodes.
TEST(StorageCardFiles, ATerminalInPlaceOfACardFileIsNotTakenAsControllingTerminal) {
    ScratchCard card;
    card.makeFolder(kFolder);
    // O_NOCTTY keeps the test process itself from acquiring the terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    struct stat terminal {};
    ASSERT_EQ(stat(ptsname(master), &terminal), 0);
    // The node carries the device number of the pseudo-terminal, so opening the card file would
    // open that terminal.
    if (mknod(card.host(std::string(kFolder) + "/ntripcfg.txt").c_str(), S_IFCHR | 0600, terminal.st_rdev) != 0) {
        close(master);
        GTEST_SKIP() << "no right to make a device node";
    }
    // The child can start a new session without disturbing the one the tests run in. It leaves
    // through _exit, so the destructor of card does not delete the directory while the parent
    // still uses it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A session leader without a terminal takes the first one it opens
        // unless the open says otherwise.
        if (setsid() < 0) _exit(2);
        if (fileOpenExisting(kDevicePath) != kNoFile) _exit(3);
        // Opening /dev/tty fails in a process without a controlling terminal, so a failure is the
        // wanted result and gives exit status 0.
        int controlling = open("/dev/tty", O_RDWR | O_NOCTTY);
        _exit(controlling < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the card file became the controlling terminal";
}

// Files that are only read are opened read-only: a write-protected card
// still reads, and nothing can be written through such a handle.
TEST(StorageCardFiles, ExistingFileIsOpenedForReadingOnly) {
    ScratchCard card;
    card.makeFolder(kFolder);
    const std::string name = std::string(kFolder) + "/ntripcfg.txt";
    card.writeFile(name, "0123456789");
    // Root passes over these permission bits, so under root only the refused write below shows
    // that the handle is read-only.
    chmod(card.host(name).c_str(), 0444);
    FileHandle file = fileOpenExisting(kDevicePath);
    ASSERT_NE(file, kNoFile);
    char head[4];
    ASSERT_EQ(fileRead(file, head, 4), 4);
    EXPECT_EQ(std::string(head, 4), "0123");
    // The refused write must not move the position either: 4 bytes are read, so the rest has to
    // start at "4".
    EXPECT_FALSE(writeText(file, "ab"));
    EXPECT_EQ(readAll(file), "456789");
    EXPECT_TRUE(fileClose(file));
    EXPECT_EQ(card.readFile(name), "0123456789");
}

TEST(StorageCardFiles, CreatedFileReplacesTheOldOneOnlyAtClose) {
    ScratchCard card;
    card.makeFolder(kFolder);
    const std::string relative = std::string(kFolder) + "/ntripcfg.txt";
    card.writeFile(relative, "old content");

    FileHandle file = fileCreateAlways(kDevicePath);
    ASSERT_NE(file, kNoFile);
    EXPECT_TRUE(writeText(file, "new "));
    EXPECT_TRUE(writeText(file, "content, longer"));
    // Both writes have succeeded, yet the old file keeps its name and content, also for a reader
    // that opens it now.
    EXPECT_EQ(card.readFile(relative), "old content");
    FileHandle reader = fileOpenExisting(kDevicePath);
    ASSERT_NE(reader, kNoFile);
    EXPECT_EQ(readAll(reader), "old content");
    EXPECT_TRUE(fileClose(reader));

    EXPECT_TRUE(fileClose(file));
    EXPECT_EQ(card.readFile(relative), "new content, longer");
    // The single entry shows that the save left nothing else in the folder.
    EXPECT_EQ(card.listFolder(kFolder), "ntripcfg.txt");
}

TEST(StorageCardFiles, CreatedFileCanBeReadBackBeforeClose) {
    ScratchCard card;
    card.makeFolder(kFolder);
    FileHandle file = fileCreateAlways(kDevicePath);
    ASSERT_NE(file, kNoFile);
    EXPECT_TRUE(writeText(file, "abc"));
    EXPECT_EQ(readAll(file), "");  // at the end of what was written
    EXPECT_TRUE(fileClose(file));
    EXPECT_EQ(card.readFile(std::string(kFolder) + "/ntripcfg.txt"), "abc");
}

// A write that fails part way (here the file-size limit) must not put a
// half-written file in place of the old one.
TEST(StorageCardFiles, FailedWriteKeepsTheOldFile) {
    ScratchCard card;
    card.makeFolder(kFolder);
    const std::string relative = std::string(kFolder) + "/ntripcfg.txt";
    card.writeFile(relative, "old content");

    FileHandle file = fileCreateAlways(kDevicePath);
    ASSERT_NE(file, kNoFile);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Lowers only the soft limit, which can be raised again without privileges. At most 8 of the
    // 16 bytes then fit, and fileWrite has to report -1, not a count of 8.
    small.rlim_cur = 8;
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write fails with an error instead.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int written = fileWrite(file, "0123456789abcdef", 16);
    // The limit holds for the whole process, so it goes back before the expectations, whose output
    // may itself go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(written, -1);
    // The close has to remember the earlier failure: it returns false and drops the new content
    // instead of putting it in place.
    EXPECT_FALSE(fileClose(file));
    EXPECT_EQ(card.readFile(relative), "old content");
    EXPECT_EQ(card.listFolder(kFolder), "ntripcfg.txt");
}

TEST(StorageCardFiles, FailedRenameLeavesWhatWasThereAndNoTemporaryFile) {
    ScratchCard card;
    card.makeFolder(std::string(kFolder) + "/ntripcfg.txt");  // a folder in the file's place
    card.writeFile(std::string(kFolder) + "/ntripcfg.txt/inside", "kept");
    FileHandle file = fileCreateAlways(kDevicePath);
    // The create succeeds although a folder has the name; the conflict shows only at the close.
    ASSERT_NE(file, kNoFile);
    EXPECT_TRUE(writeText(file, "new"));
    EXPECT_FALSE(fileClose(file));
    EXPECT_EQ(card.listFolder(kFolder), "ntripcfg.txt");
    EXPECT_EQ(card.readFile(std::string(kFolder) + "/ntripcfg.txt/inside"), "kept");
}

TEST(StorageCardFiles, ClosedHandlesStayDeadAndAreNeverReused) {
    ScratchCard card;
    card.writeFile("f", "data");
    FileHandle first = fileOpenExisting("\\Storage Card\\f");
    ASSERT_NE(first, kNoFile);
    EXPECT_TRUE(fileClose(first));
    FileHandle second = fileOpenExisting("\\Storage Card\\f");
    ASSERT_NE(second, kNoFile);
    // A reused value would let the stale first reach the file opened as second, which the calls
    // below would then read or close.
    EXPECT_NE(second, first);

    char byte;
    EXPECT_EQ(fileRead(first, &byte, 1), -1);
    EXPECT_EQ(fileWrite(first, "x", 1), -1);
    EXPECT_FALSE(fileClose(first));
    EXPECT_EQ(fileRead(kNoFile, &byte, 1), -1);
    // The failed calls through first must not have moved or closed second.
    EXPECT_EQ(fileRead(second, &byte, 1), 1);
    EXPECT_TRUE(fileClose(second));
    EXPECT_EQ(card.readFile("f"), "data");
}

TEST(StorageCardFiles, ThreadsCreateAndReadFilesSideBySide) {
    ScratchCard card;
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has a file of its own, so the text it reads back is predictable and only
            // the state shared inside the file functions is contended.
            std::string path = "\\Storage Card\\file" + std::to_string(t);
            for (int round = 0; round < 20; ++round) {
                std::string text = std::to_string(t) + ":" + std::to_string(round);
                FileHandle out = fileCreateAlways(path.c_str());
                // A failed ASSERT returns from this lambda only; the other threads go on and are
                // still joined.
                ASSERT_NE(out, kNoFile);
                ASSERT_TRUE(writeText(out, text));
                ASSERT_TRUE(fileClose(out));
                FileHandle in = fileOpenExisting(path.c_str());
                ASSERT_NE(in, kNoFile);
                ASSERT_EQ(readAll(in), text);
                ASSERT_TRUE(fileClose(in));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(card.listFolder(""), "file0 file1 file2 file3");
}

}  // namespace
