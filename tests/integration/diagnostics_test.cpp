// SPDX-License-Identifier: BSD-2-Clause
// The diagnostics of the shared library as a host receives them: through the
// file sink, read while the library runs, with the settings read at DllLoad.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

// The same address as the simulator's base box (001122334455) and the pairing record below, which
// have to agree for the base link to come online.
constexpr uint64_t kBase = 0x001122334455ull;
constexpr int BtOnline = 2, CableOnline = 4;

// Reads the file afresh on each call, so a polling caller sees lines added since the last one. A
// file that does not exist yet gives an empty string, which lets a wait simply go on.
std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Standard error goes to a file for the object's life.
struct StandardErrorToFile {
    std::string path;
    int saved = -1;
    explicit StandardErrorToFile(std::string file) : path(std::move(file)) {
        // Text still buffered belongs to the old destination, so it is flushed before the
        // descriptor changes.
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Descriptor 2 itself is redirected, so writes that bypass stdio are captured too.
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StandardErrorToFile() {
        // Flushed while descriptor 2 is still the file, or the last buffered text would land on
        // the restored standard error.
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
};

TEST(LibraryDiagnostics, AHostReadsTheLinkChangesFromTheFileSinkWhileTheLibraryRuns) {
    Workspace space;
    Simulator sim({"--time-scale", "0.1", "--box", "name=base,transport=bt:" + space.radio() + ":001122334455",
                   "--box", "name=rover,transport=pty,baud=57600,link=" + space.path("com1")});
    // Returns on failure before any variable is set, so no setting leaks into a later test.
    ASSERT_TRUE(sim.waitReady(2));
    setenv("GNSSLINK_COM1", space.path("com1").c_str(), 1);
    const std::string log = space.path("gnsslink.log");
    setenv("GNSSLINK_LOG", ("file:" + log).c_str(), 1);
    setenv("GNSSLINK_LOG_LEVEL", "info", 1);
    space.writePairingFile(Workspace::pairingRecord(kBase, 0, 0, 1));
    Library lib;
    // Counted before DllLoad, so whatever the simulator and the loaded library already hold open
    // is in both counts.
    int descriptors = descriptorCount();
    lib.DllLoad();
    // The newline in the pattern makes the wait end only once the whole line is in the file.
    EXPECT_TRUE(waitFor([&] { return has(contentOf(log), " gnsslink info links: base link BtConnect -> BtOnline\n"); }));
    EXPECT_TRUE(waitFor([&] { return has(contentOf(log), " gnsslink info links: rover link CableProbe -> CableOnline\n"); },
                        30000));
    EXPECT_EQ(lib.checkBaseStatus(), BtOnline);
    EXPECT_EQ(lib.checkRoverStatus(), CableOnline);
    lib.DllUnload();
    EXPECT_EQ(descriptorCount(), descriptors) << "the log file is closed with the library";
    std::string written = contentOf(log);
    EXPECT_TRUE(has(written, " gnsslink info links: base link Unassigned -> BtConnect\n")) << written;
    EXPECT_FALSE(has(written, "warning")) << written;
    // The next test relies on the default sink and level in this same process.
    unsetenv("GNSSLINK_LOG");
    unsetenv("GNSSLINK_LOG_LEVEL");
    unsetenv("GNSSLINK_COM1");
}

TEST(LibraryDiagnostics, AMisconfiguredMachineIsSaidOnStandardErrorByDefault) {
    Workspace space;
    setenv("GNSSLINK_COM1", space.path("no-such-tty").c_str(), 1);
    setenv("GNSSLINK_BLUETOOTH", "radio", 1);
    // Cuts the record to its first 20 bytes, the size the warning below reports.
    space.writePairingFile(Workspace::pairingRecord(kBase, 0, 0, 1).substr(0, 20));
    Library lib;
    std::string said;
    {
        // In place before DllLoad, so that warnings given during the load are caught as well.
        StandardErrorToFile capture(space.path("stderr"));
        lib.DllLoad();
        // The supervisor opens the port as it starts.
        EXPECT_TRUE(waitFor([&] { return has(contentOf(capture.path), "COM1"); }));
        lib.DllUnload();
        // Read after the unload, so lines written while stopping count too.
        said = contentOf(capture.path);
    }
    unsetenv("GNSSLINK_COM1");
    unsetenv("GNSSLINK_BLUETOOTH");
    EXPECT_TRUE(has(said, " gnsslink warning serial: COM1: the device " + space.path("no-such-tty") +
                              " (GNSSLINK_COM1) cannot be opened: No such file or directory")) << said;
    EXPECT_TRUE(has(said, " gnsslink warning links: the pairing file \\Storage Card\\Program Files\\VarnelGPS\\btaddrs "
                          "has 20 bytes, not 72")) << said;
    EXPECT_TRUE(has(said, " gnsslink warning bluetooth: GNSSLINK_BLUETOOTH=radio names no backend")) << said;
    EXPECT_FALSE(has(said, " info ")) << "info lines are not written by default: " << said;
}

}  // namespace
