#include "replay_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

constexpr int kRequestWaitMs = 5000;
constexpr std::string_view kEnd = "ENDSOURCETABLE\r\n";

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// The request up to and with its blank line; what came when the client
// stopped or the time ran out.
std::string readRequest(int fd) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kRequestWaitMs) <= 0) break;
        char buffer[1024];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    return request;
}

}  // namespace

std::string ReplayServer::tablePath(const std::string& name) {
    return std::string(GNSSLINK_TEST_DATA_DIR) + "/sourcetables/" + name;
}

ReplayServer::ReplayServer(ReplayOptions options) : options_(std::move(options)) {
    std::ifstream in(tablePath(options_.table), std::ios::binary);
    table_.assign(std::istreambuf_iterator<char>(in), {});
    if (table_.empty()) throw std::runtime_error("replay server: no table " + options_.table);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("replay server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ReplayServer::~ReplayServer() {
    stopping_ = true;
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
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
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) answer(client);
    }
}

void ReplayServer::answer(int client) {
    const std::string request = readRequest(client);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    switch (options_.mode) {
        case ReplayMode::Whole:
            sendAll(client, table_);
            break;
        case ReplayMode::Cut:
            sendAll(client, std::string_view(table_).substr(0, options_.cutAfterBytes));
            break;
        case ReplayMode::NeverEnd: {
            // Everything but the end marker, and the connection stays open.
            const size_t end = table_.rfind(kEnd);
            sendAll(client, std::string_view(table_).substr(0, end));
            heldOpen_.push_back(client);
            return;
        }
        case ReplayMode::Unauthorized:
            sendAll(client, "HTTP/1.0 401 Unauthorized\r\n");
            break;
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
