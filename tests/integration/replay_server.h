// SPDX-License-Identifier: BSD-2-Clause
// A small scripted caster for the integration tests: it answers every
// connection by replaying a recorded source table (tests/data/sourcetables)
// byte for byte once the request's blank line has come, or by one of the
// failures a caster shows in the field: it cuts the table after some bytes
// and closes, sends it without its end and keeps the connection open, or
// answers "HTTP/1.0 401 Unauthorized". It may send the table slowly, as a
// caster behind a poor link does, and, given a recording, answer a request
// for any mount point with "ICY 200 OK" and the recording in a loop. It
// listens on 127.0.0.1 at a free port.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

enum class ReplayMode { Whole, Cut, NeverEnd, Unauthorized };

struct ReplayOptions {
    ReplayOptions(std::string tableFile = {}, ReplayMode replayMode = ReplayMode::Whole, size_t cutAfter = 0)
        : table(std::move(tableFile)), mode(replayMode), cutAfterBytes(cutAfter) {}
    std::string table;  // a file of tests/data/sourcetables
    ReplayMode mode = ReplayMode::Whole;
    size_t cutAfterBytes = 0;  // ReplayMode::Cut: the bytes sent before the close
    std::string reply;  // when set, the table's bytes instead of the file's
    // The table at this many bytes a second (real time; 0: at once), in
    // tenths of it every 100 ms.
    size_t bytesPerSecond = 0;
    // A recording named as CasterOptions::recording is: a request for a mount
    // point gets "ICY 200 OK\r\n" and it, 240 bytes every 100 ms, in a
    // loop until the client goes. Without it such a request gets the table.
    std::string stream;
};

class ReplayServer {
public:
    // Reads the table and starts listening; throws std::runtime_error when
    // it cannot.
    explicit ReplayServer(ReplayOptions options);
    ~ReplayServer();
    ReplayServer(const ReplayServer&) = delete;
    ReplayServer& operator=(const ReplayServer&) = delete;

    int port() const { return port_; }
    const std::string& host() const { return host_; }
    // The recorded reply, as read from its file.
    const std::string& table() const { return table_; }
    // The requests received so far, each up to its blank line.
    std::vector<std::string> requests() const;
    // The recording that streams are served from.
    const std::string& streamBytes() const { return stream_; }

    static std::string tablePath(const std::string& name);

private:
    void serve();
    void answer(int client);
    void sendTable(int client, std::string_view bytes);
    void streamTo(int client);

    ReplayOptions options_;
    std::string table_;
    std::string stream_;
    std::vector<std::thread> clients_;  // the serving thread's
    std::string host_ = "127.0.0.1";
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> heldOpen_;
};

// The table's lines (without their CRLF) after the reply head, with a row
// that goes on over a line end joined back into one line.
std::vector<std::string> tableRows(const std::string& table);
