// SPDX-License-Identifier: BSD-2-Clause
// The recorded source tables and the replay server that serves them: the
// tables have the shape of today's casters, and the server replays them
// byte for byte or fails as a caster can.
#include "replay_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

// Connects, sends a source-table request and reads until the server closes
// or the time is up; closed tells which.
std::string fetch(const ReplayServer& server, int timeoutMs, bool* closed) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET / HTTP/1.0\r\nUser-Agent: NTRIP gnsslink-test\r\n\r\n";
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string received;
    *closed = false;
    // One deadline for the whole exchange: each poll below gets only what is left of it, so a slow
    // trickle of bytes cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!*closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // An error such as a reset counts as closed too; only running out of time leaves closed
        // false.
        if (n <= 0) {
            *closed = true;
        } else {
            received.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return received;
}

// Counts the semicolons and adds one, so "CAS;a;b" has 3 fields and an empty row has 1.
int fieldCount(const std::string& row) {
    int fields = 1;
    for (char c : row) fields += c == ';' ? 1 : 0;
    return fields;
}

TEST(SourceTables, HaveTheShapeOfTodaysCasters) {
    const struct {
        const char* file;
        int rows;
    } cases[] = {{"regional-caster.txt", 26}, {"national-network.txt", 300}};
    for (const auto& c : cases) {
        // No client connects here: the server is made only for the table it reads in its
        // constructor.
        ReplayServer server({c.file});
        const std::string& table = server.table();
        EXPECT_TRUE(table.starts_with("SOURCETABLE 200 OK\r\n")) << c.file;
        EXPECT_TRUE(table.ends_with("\r\nENDSOURCETABLE\r\n")) << c.file;
        // CRLF throughout: no lone LF, no lone CR.
        for (size_t at = 0; (at = table.find('\n', at)) != std::string::npos; ++at) {
            ASSERT_TRUE(at > 0 && table[at - 1] == '\r') << c.file << " at " << at;
        }
        const auto rows = tableRows(table);
        int str = 0, cas = 0, net = 0, rtcm3 = 0;
        for (const std::string& row : rows) {
            if (row.starts_with("STR;")) {
                ++str;
                // That is 17 or 18 semicolons. A row broken over a line end passes only because
                // tableRows has joined it again.
                EXPECT_TRUE(fieldCount(row) == 18 || fieldCount(row) == 19) << row;
                // The condition adds 0 or 1, so a row that names both versions is counted once.
                rtcm3 += row.find(";RTCM 3.2;") != std::string::npos ||
                         row.find(";RTCM 3.3;") != std::string::npos;
            }
            cas += row.starts_with("CAS;");
            net += row.starts_with("NET;");
        }
        EXPECT_EQ(str, c.rows) << c.file;
        EXPECT_GT(cas, 0) << c.file;
        EXPECT_GT(net, 0) << c.file;
        // More than half of the streams: at least 14 of 26 in the first file and 151 of 300 in the
        // second.
        EXPECT_GT(rtcm3, str / 2) << c.file;
    }
}

TEST(ReplayServer, ReplaysTheTableByteForByteOrFailsAsTold) {
    // Copied, not bound to a reference: the temporary server and its table are gone at the end of
    // this statement.
    const std::string table = ReplayServer({"regional-caster.txt"}).table();
    const struct {
        ReplayMode mode;
        size_t cut;
        std::string reply;
        bool closed;
    } cases[] = {
        {ReplayMode::Whole, 0, table, true},
        {ReplayMode::Cut, 1000, table.substr(0, 1000), true},
        {ReplayMode::NeverEnd, 0, table.substr(0, table.size() - 16), false},
        {ReplayMode::Unauthorized, 0, "HTTP/1.0 401 Unauthorized\r\n", true},
    };
    for (const auto& c : cases) {
        // A fresh server for each case, so the request count checked below starts from zero.
        ReplayServer server({"regional-caster.txt", c.mode, c.cut});
        bool closed = false;
        // A case that closes returns as soon as it does, and 5000 ms is only its bound. NeverEnd
        // uses up its whole wait, so that one is kept at 500 ms. Its expected reply lacks the last
        // 16 bytes, the 14 letters of ENDSOURCETABLE and the CRLF.
        EXPECT_EQ(fetch(server, c.closed ? 5000 : 500, &closed), c.reply);
        EXPECT_EQ(closed, c.closed);
        // Checked before the element is read, because an empty list would make the index below
        // invalid.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(server.requests()[0].starts_with("GET / HTTP/1.0\r\n"));
    }
}

}  // namespace
