// SPDX-License-Identifier: BSD-2-Clause
// A real NTRIP caster on loopback for the integration tests: RTKLIB's
// str2str with a TCP-server input and an NTRIP-caster output,
//
//   str2str -in tcpsvr://:INPUT -out ntripc://USER:PASSWORD@:PORT/MOUNT:SRCTBL -b 1
//
// The harness is the input's client: a thread feeds it an RTCM 3 recording
// of tests/data/rtcm3 in a loop at a steady pace, and reads what str2str
// relays back from the caster's clients (-b 1), so a test can see the GGA
// lines a receiver sent. One caster serves one mount point; a test that needs
// several starts several. Ports are free ones picked at start.
//
// What str2str does as a caster: "GET / HTTP/1.0" gets "SOURCETABLE 200 OK",
// headers, the row "STR;MOUNT;" + SRCTBL, "ENDSOURCETABLE" and the close; the
// mount point with the right "Authorization: Basic" gets "ICY 200 OK\r\n"
// and the stream; a wrong or missing password "HTTP/1.0 401 Unauthorized\r\n"
// and the close; an unknown mount point the source table; a request without
// "User-Agent" is closed without a reply.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CasterOptions {
    std::string mount = "MAD0";
    // Neither may hold ':', '@' or '/' (they would change str2str's stream path).
    std::string user = "gnsslink";
    std::string password = "s3cret";
    // The source-table row after "STR;MOUNT;", starting with the identifier.
    std::string sourceTable =
        "Madrid;RTCM 3.2;1005(1),1077(1),1087(1);2;GPS+GLO;NONE;ESP;40.42;-3.70;0;0;"
        "gnssbox-sim;none;B;N;2400;none";
    // A file of tests/data/rtcm3 (or "FOLDER/FILE" of another folder of
    // tests/data), and the pace it is fed at.
    std::string recording = "pygpsdata-RTCM3.rtcm3";
    size_t chunkBytes = 240;
    int chunkIntervalMs = 100;
    // str2str's own output goes here when given, else nowhere.
    std::string logPath;
};

class Caster {
public:
    // Starts str2str and waits until both its ports accept; throws
    // std::runtime_error when it cannot.
    explicit Caster(CasterOptions options = {});
    ~Caster();
    Caster(const Caster&) = delete;
    Caster& operator=(const Caster&) = delete;

    int port() const { return port_; }
    const std::string& host() const { return host_; }
    const std::string& mount() const { return options_.mount; }
    const std::string& user() const { return options_.user; }
    const std::string& password() const { return options_.password; }
    // The Base64 of "user:password", as an "Authorization: Basic" line has it.
    std::string basicCredentials() const;
    // Bytes of the recording fed so far.
    size_t bytesFed() const { return fed_.load(); }

    // The "$..GGA" lines that clients sent back so far, without line ends.
    std::vector<std::string> ggaLines() const;
    // Everything clients sent back so far.
    std::string relayed() const;
    // Polls until a relayed GGA line satisfies accept; that line, or empty.
    std::string waitForGga(const std::function<bool(const std::string&)>& accept,
                           int timeoutMs = 20000) const;

    // Stops the feed and str2str (SIGINT, then SIGKILL if it lingers).
    // Safe to call more than once. A caster stopped so is gone for good:
    // connects to its port are refused.
    void stop();
    // The caster restarts on the same port: every client's connection is
    // closed, as when a caster's operator restarts it. With a new password
    // the clients' old one is answered with 401 from then on. Throws
    // std::runtime_error when str2str cannot take the port again.
    void restart(const std::string& newPassword = {});

    // The path of a recording named as CasterOptions::recording is.
    static std::string recordingPath(const std::string& name);

private:
    // Starts str2str on casterPort, or on a free port when it is 0.
    bool launch(int casterPort, std::string* error);
    void feed(int socket);

    CasterOptions options_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    int inputPort_ = 0;
    int pid_ = -1;
    std::string recording_;
    std::thread feeder_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> fed_{0};
    mutable std::mutex mutex_;
    std::string relayed_;
};

// Base64 (RFC 4648, with padding) for the tests' own requests.
std::string base64(const std::string& bytes);
