// SPDX-License-Identifier: BSD-2-Clause
// What the integration tests share: the real libgnsslink.so loaded with
// dlopen as an application loads it, a scratch storage card and Bluetooth
// folder, gnssbox-sim as a child process, and counts of the process's threads
// and descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The library, loaded from its build path; only its exports are used.
class Library {
public:
    Library();
    ~Library();
    void (*DllLoad)() = nullptr;
    void (*DllUnload)() = nullptr;
    int (*checkBaseStatus)() = nullptr;
    int (*checkRoverStatus)() = nullptr;
    void (*BSendCmd)(char*) = nullptr;
    void (*RSendCmd)(char*) = nullptr;
    void (*clearBaseBuffer)() = nullptr;
    int (*BSetCommand)(char*) = nullptr;
    int (*RSetCommand)(char*) = nullptr;
    int (*BRead)(char*, int) = nullptr;
    int (*RRead)(char*, int) = nullptr;
    // Resolves an export by its C++ signature's mangled name; nullptr when
    // the library does not export it.
    void* symbol(const char* mangled) const;

private:
    void* handle_ = nullptr;
};

// A scratch folder for one test holding the storage card and the emulated
// radio neighbourhood; sets the platform variables for the library. Time runs
// at the scale given (library time = real time / scale).
class Workspace {
public:
    explicit Workspace(double timeScale = 0.1);
    ~Workspace();
    std::string card() const { return root_ + "/card"; }
    std::string radio() const { return root_ + "/radio"; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // Writes the pairing file with these bytes (creating its folder).
    void writePairingFile(const std::string& bytes) const;
    // Writes the NTRIP settings file: one operator ("internet") and this
    // caster ("Test caster"), both selected, with authentication; the
    // password in the clear, as an old file has it (the library protects it
    // at its next save).
    void writeNtripSettings(const std::string& host, int port, const std::string& user,
                            const std::string& password) const;
    // The same operator and caster with no current selection, as on a fresh card.
    void writeNtripSettingsWithoutSelection(const std::string& host, int port) const;
    static std::string pairingRecord(uint64_t base, uint64_t rover, int32_t baseCable,
                                     int32_t roverCable, const std::u16string& baseName = u"",
                                     const std::u16string& roverName = u"");

private:
    void writeNtripSettingsFile(const std::string& current, const std::string& host, int port) const;

    std::string root_;
};

// The NTRIP flow a surveyor takes once a current selection is there, as a
// script of the script front end: "Conectar" in the main dialog, the caster's
// mount point MAD0, "Conectar" again, and the message that the stream is set up.
extern const char kNtripFlowScript[];

// gnssbox-sim running with the given arguments until destroyed.
class Simulator {
public:
    // With a log path, the simulator's standard error goes to that file.
    explicit Simulator(std::vector<std::string> arguments, std::string logPath = "");
    ~Simulator();
    // Waits for the "ready" line of each box; false when the program ended or
    // the time ran out. The lines are kept.
    bool waitReady(int boxes, int timeoutMs = 10000);
    const std::vector<std::string>& readyLines() const { return ready_; }
    // What the simulator wrote to its log so far.
    std::string log() const;
    // Its process, for signals (a box that stops, a cable pulled out).
    int pid() const { return pid_; }

private:
    std::string logPath_;
    int pid_ = -1;
    int output_ = -1;
    std::string pending_;
    std::vector<std::string> ready_;
};

// Reads the link with read (BRead or RRead) until the text it returned holds
// a line for which accept is true, or the time runs out. Returns that line.
std::string readUntilLine(int (*read)(char*, int), const std::function<bool(const std::string&)>& accept,
                          int timeoutMs = 20000);

// GGA's fix quality (field 6: 4 is RTK fixed), or -1 when the line is no GGA.
int ggaQuality(const std::string& line);

// The data mode the simulator's modem was last put in, as its trace says:
// "transparent" or "escaped" (empty when none).
std::string lastDataMode(const std::string& simulatorLog);

// Threads and open descriptors of this process. The first count starts and
// ends one thread, so that what a sanitizer's runtime starts with the first
// thread is there before any baseline is taken.
int threadCount();
int descriptorCount();

// The whole content of a file (empty when it cannot be read).
std::string readFile(const std::string& path);
bool holds(const std::string& text, const std::string& part);
// How often part stands in text, overlaps counted.
size_t countOf(const std::string& text, const std::string& part);

// A shell command's output (standard output; add 2>&1 for the errors too)
// and exit code (-1 when it did not exit).
struct CommandRun {
    std::string output;
    int exitCode = -1;
};
CommandRun runCommand(const std::string& command);

// Polls the condition every 10 ms until it holds or the deadline passes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000);
