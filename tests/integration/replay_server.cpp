// SPDX-License-Identifier: BSD-2-Clause
#include "replay_server.h"

#include "caster.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Serves one scripted reply to each connection on the loopback interface. One thread accepts, and
// each client gets a thread that reads the request, records it, and sends the table, a failure or
// the looping recording. The options, table and recording are set before the first thread starts
// and only read afterwards, so they need no lock; the requests and the descriptors held open are
// written under the mutex. Stopping joins the accepting thread first, then the client threads.
constexpr int kRequestWaitMs = 5000;
constexpr std::string_view kEnd = "ENDSOURCETABLE\r\n";

// Sends the bytes while the client takes them and stopping is not set; a
// client that stops reading holds it back without holding up the stop.
bool sendAll(int fd, std::string_view bytes, const std::atomic<bool>& stopping) {
    while (!bytes.empty() && !stopping) {
        pollfd p{fd, POLLOUT, 0};
        // The short wait brings the loop back to stopping at least every 100 ms while the client
        // takes nothing.
        if (poll(&p, 1, 100) <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP)) return false;
        // MSG_DONTWAIT keeps a full socket buffer from blocking the thread; MSG_NOSIGNAL makes a
        // write to a gone client an error instead of a SIGPIPE that would end the test program.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (sent > 0) bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return bytes.empty();
}

// The request up to and with its blank line; what came when the client
// stopped or the time ran out.
std::string readRequest(int fd) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // The limit holds for each wait, not for the whole request: it starts afresh after every
        // piece received.
        if (poll(&p, 1, kRequestWaitMs) <= 0) break;
        char buffer[1024];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    return request;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr size_t kStreamChunk = 240;
constexpr auto kPaceInterval = std::chrono::milliseconds(100);

}  // namespace

std::string ReplayServer::tablePath(const std::string& name) {
    return std::string(GNSSLINK_TEST_DATA_DIR) + "/sourcetables/" + name;
}

ReplayServer::ReplayServer(ReplayOptions options) : options_(std::move(options)) {
    table_ = options_.reply.empty() ? readFile(tablePath(options_.table)) : options_.reply;
    // readFile gives an empty string for a missing file as for an empty one, so this one check
    // covers both.
    if (table_.empty()) throw std::runtime_error("replay server: no table " + options_.table);
    if (!options_.stream.empty()) {
        stream_ = readFile(Caster::recordingPath(options_.stream));
        if (stream_.empty()) throw std::runtime_error("replay server: no recording " + options_.stream);
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0, so the kernel picks a free one at bind and getsockname reads it back
    // into address.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        // The destructor does not run when the constructor throws. The pipe needs no closing here,
        // being the last step that can fail.
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("replay server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since serve() uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

ReplayServer::~ReplayServer() {
    // Set before the wake byte is written, so that serve() finds it true when its endless poll
    // returns.
    stopping_ = true;
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    // serve() adds to clients_ without a lock, so it must have ended before the list is walked;
    // the clients in turn must end before heldOpen_ is.
    thread_.join();
    for (std::thread& client : clients_) client.join();
    for (int fd : heldOpen_) close(fd);
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::vector<std::string> ReplayServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void ReplayServer::serve() {
    while (!stopping_) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) continue;
        // Each client on a thread of its own: a table that a modem stops
        // reading must not keep the next request waiting.
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) clients_.emplace_back([this, client] { answer(client); });
    }
}

void ReplayServer::answer(int client) {
    const std::string request = readRequest(client);
    {
        // Recorded before the reply goes out, so a test that has its reply finds the request in
        // requests().
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    // "GET /MAD0" asks for a mount point and gets the stream whatever the mode; "GET / " asks for
    // the table.
    if (!stream_.empty() && request.starts_with("GET /") && !request.starts_with("GET / ")) {
        streamTo(client);
        return;
    }
    switch (options_.mode) {
        case ReplayMode::Whole:
            sendTable(client, table_);
            break;
        case ReplayMode::Cut:
            // substr stops at the table's end, so a cut beyond it sends the whole table.
            sendTable(client, std::string_view(table_).substr(0, options_.cutAfterBytes));
            break;
        case ReplayMode::NeverEnd: {
            // Everything but the end marker, and the connection stays open.
            const size_t end = table_.rfind(kEnd);
            sendTable(client, std::string_view(table_).substr(0, end));
            std::lock_guard<std::mutex> lock(mutex_);
            heldOpen_.push_back(client);
            return;
        }
        case ReplayMode::Unauthorized:
            sendAll(client, "HTTP/1.0 401 Unauthorized\r\n", stopping_);
            break;
    }
    close(client);
}

void ReplayServer::sendTable(int client, std::string_view bytes) {
    if (options_.bytesPerSecond == 0) {
        sendAll(client, bytes, stopping_);
        return;
    }
    // At 2400 bytes a second a piece is 240 bytes. Below 10 the division gives 0, and a piece of 0
    // would never use up the table, hence the minimum of 1.
    const size_t piece = std::max<size_t>(1, options_.bytesPerSecond / 10);
    auto next = std::chrono::steady_clock::now();
    while (!bytes.empty() && !stopping_) {
        if (!sendAll(client, bytes.substr(0, piece), stopping_)) return;
        bytes.remove_prefix(std::min(piece, bytes.size()));
        // Counted from the previous due time rather than from now, so the time spent sending does
        // not slow the pace.
        next += kPaceInterval;
        std::this_thread::sleep_until(next);
    }
}

// Until the client goes or the server stops; the client's descriptor is
// this thread's to close. A client that stops reading only holds the stream
// back (the server's stop still ends it).
void ReplayServer::streamTo(int client) {
    bool going = sendAll(client, "ICY 200 OK\r\n", stopping_);
    for (size_t at = 0; going && !stopping_;) {
        const std::string_view chunk = std::string_view(stream_).substr(at, kStreamChunk);
        going = sendAll(client, chunk, stopping_);
        // A recording of 500 bytes goes out as 240, 240 and 20, then starts again at 0. answer()
        // comes here only with a recording that is not empty, so the divisor is not 0.
        at = (at + chunk.size()) % stream_.size();
        std::this_thread::sleep_for(kPaceInterval);
    }
    close(client);
}

std::vector<std::string> tableRows(const std::string& table) {
    std::vector<std::string> rows;
    size_t at = table.find("\r\n\r\n");
    at = at == std::string::npos ? 0 : at + 4;
    while (at < table.size()) {
        size_t end = table.find("\r\n", at);
        if (end == std::string::npos) end = table.size();
        const std::string line = table.substr(at, end - at);
        // A new row has its first semicolon at index 3, as in "STR;"; other lines are joined to
        // the row before, except the end marker, which stays a row of its own.
        const bool continues = !rows.empty() && line.find(';') != 3 && line != "ENDSOURCETABLE";
        if (continues) {
            rows.back() += line;
        } else {
            rows.push_back(line);
        }
        at = end + 2;
    }
    return rows;
}
