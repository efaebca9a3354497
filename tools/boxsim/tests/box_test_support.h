// SPDX-License-Identifier: BSD-2-Clause
// Helpers for the simulator's tests: running gnssbox-sim as a child process,
// scratch folders, and reading from its links with deadlines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// gnssbox-sim running with the given arguments; killed if the test ends
// without stopping it.
class SimProcess {
  public:
    explicit SimProcess(const std::vector<std::string>& args);
    ~SimProcess();

    // The next line on its standard output, without the line feed; empty
    // when none came within the limit.
    std::string readLine(std::chrono::milliseconds limit = 5s);
    // Reads the ready lines up to "all boxes ready"; false when they did not
    // come.
    bool waitReady(std::vector<std::string>* readyLines = nullptr);
    // SIGTERM, then the exit code (-1 when it did not end normally in time).
    int terminate();
    // Waits for the process to end on its own; the exit code, -1 when it did
    // not end normally in time.
    int waitExit(std::chrono::milliseconds limit = 5s);
    // Everything it wrote on standard error so far (after it ended: all).
    std::string errorOutput();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_;
};

// A TCP server on 127.0.0.1 at a free port, standing in for the caster that
// the box's modem connects to.
class LocalTcpServer {
  public:
    LocalTcpServer();
    ~LocalTcpServer();
    int port() const { return port_; }
    // The next connection, -1 when none came within the limit.
    int acceptClient(std::chrono::milliseconds limit = 5s);

  private:
    int listener_ = -1;
    int port_ = 0;
};

// The whole content of a file.
std::string readFileBytes(const std::filesystem::path& path);

// Connected Unix stream socket to path, -1 when the connection failed.
int connectUnix(const std::filesystem::path& path);
// Opens the device (a pty's slave) raw at the given speed (a termios B...
// constant).
int openSerial(const std::filesystem::path& device, unsigned speed);
void setSerialSpeed(int fd, unsigned speed);
void sendText(int fd, std::string_view text);

// Reads from fd until what was read contains needle or the limit passed;
// returns everything read. closed tells whether the peer closed.
std::string readUntil(int fd, std::string_view needle, std::chrono::milliseconds limit,
                      bool* closed = nullptr);
// Reads until a whole line ("\r\n"-ended) starting with prefix has come or
// the limit passed; returns everything read.
std::string readUntilLine(int fd, std::string_view prefix, std::chrono::milliseconds limit);
// Reads whatever arrives during the whole period.
std::string readFor(int fd, std::chrono::milliseconds period, bool* closed = nullptr);

// The NMEA sentences ("$...*hh") found on complete lines of text.
std::vector<std::string> nmeaLines(std::string_view text, std::string_view prefix);
// True when the sentence's checksum matches its body.
bool nmeaChecksumValid(std::string_view sentence);
std::vector<std::string> splitFields(std::string_view text, char separator = ',');
