// SPDX-License-Identifier: BSD-2-Clause
// The caster harness itself: str2str answers as the NTRIP tests expect it
// to, streams the recording, and hands back what a client sent.
#include "caster.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "harness.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace {

using SteadyClock = std::chrono::steady_clock;

// A raw client of the caster: connects, sends the request, and reads until
// the caster closes, until the text holds want, or until the time is up.
struct Client {
    // A failed connect is only recorded, because some tests expect the port to refuse.
    explicit Client(int port) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd); }
    void send(const std::string& text) const {
        // A failed ASSERT leaves only this method, and the calling test goes on. MSG_NOSIGNAL
        // turns a write to a closed connection into an error instead of a SIGPIPE that would end
        // the test program.
        ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // The text builds up over calls, and atLeast counts all of it: after read(12), read(3012)
    // waits for 3000 more bytes and returns the first 12 again. The result may be longer than
    // asked for, or shorter when the caster closes or the time runs out.
    std::string read(size_t atLeast, int timeoutMs = 5000) {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (!closed && received.size() < atLeast) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // An error such as a connection reset counts as closed too.
                closed = true;
                break;
            }
            received.append(buffer, static_cast<size_t>(n));
        }
        return received;
    }
    // No text reaches SIZE_MAX bytes, so this ends on the close or the timeout; closed tells which
    // of them it was.
    std::string readToClose(int timeoutMs = 5000) { return read(SIZE_MAX, timeoutMs); }

    int fd = -1;
    bool connected = false;
    bool closed = false;
    std::string received;
};

// Empty credentials leave out the whole Authorization line, which is how a request without a
// password is made.
std::string streamRequest(const Caster& caster, const std::string& credentials, bool userAgent = true) {
    std::string request = "GET /" + caster.mount() + " HTTP/1.0\r\n";
    if (userAgent) request += "User-Agent: NTRIP gnsslink-test\r\n";
    if (!credentials.empty()) request += "Authorization: Basic " + credentials + "\r\n";
    return request + "\r\n";
}

uint32_t crc24q(const std::string& bytes) {
    uint32_t crc = 0;
    for (unsigned char c : bytes) {
        // Works from the highest bit down in a 24-bit register that starts at 0. The polynomial
        // includes bit 24, so the XOR also clears the bit just shifted out. The single byte 0x01
        // starts as 0x010000, reaches 0x1000000 on the eighth shift and ends as 0x864CFB.
        crc ^= static_cast<uint32_t>(c) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

// RTCM 3 frames with a valid CRC in the bytes.
int validFrames(const std::string& bytes) {
    int frames = 0;
    // A frame is 0xD3, two bytes whose low 10 bits are the payload length, the payload and a
    // 3-byte CRC, so 6 bytes more than its payload. The bytes may start in the middle of a frame,
    // which is why every position is tried.
    for (size_t at = 0; at + 6 <= bytes.size(); ++at) {
        if (static_cast<unsigned char>(bytes[at]) != 0xD3) continue;
        const size_t length = (static_cast<unsigned char>(bytes[at + 1]) & 3) << 8 |
                              static_cast<unsigned char>(bytes[at + 2]);
        // The stated length runs past the end, as with a frame that has not fully arrived, and the
        // count stops here.
        if (at + length + 6 > bytes.size()) break;
        const uint32_t sent = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + length + 3])) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + length + 4])) << 8 |
                              static_cast<unsigned char>(bytes[at + length + 5]);
        // The CRC covers the header and the payload. When it does not match, the 0xD3 was no frame
        // start and the search goes on at the next byte.
        if (crc24q(bytes.substr(at, length + 3)) == sent) {
            ++frames;
            // Together with the loop's ++at this moves length + 6 bytes, to the first byte after
            // the frame.
            at += length + 5;
        }
    }
    return frames;
}

TEST(Caster, Base64OfCredentials) {
    // The lengths cover each padding case: nine bytes need none, one byte needs two signs and two
    // bytes need one.
    EXPECT_EQ(base64("user:pass"), "dXNlcjpwYXNz");
    EXPECT_EQ(base64(":"), "Og==");
    EXPECT_EQ(base64("ab"), "YWI=");
    EXPECT_EQ(base64(""), "");
}

TEST(Caster, ServesItsSourceTable) {
    CasterOptions options;
    options.mount = "TEST1";
    Caster caster(options);
    for (const char* path : {"/", "/UNKNOWN"}) {  // an unknown mount point gets it too
        // Each path needs its own connection, since the caster closes it after the table.
        Client client(caster.port());
        ASSERT_TRUE(client.connected);
        client.send(std::string("GET ") + path + " HTTP/1.0\r\nUser-Agent: NTRIP gnsslink-test\r\n\r\n");
        const std::string reply = client.readToClose();
        // Without this check, a reply followed by a timeout would look the same as one followed by
        // a close.
        EXPECT_TRUE(client.closed) << path;
        EXPECT_TRUE(reply.starts_with("SOURCETABLE 200 OK\r\n")) << reply;
        EXPECT_NE(reply.find("\r\nSTR;TEST1;" + options.sourceTable + "\r\n"), std::string::npos) << reply;
        EXPECT_TRUE(reply.ends_with("ENDSOURCETABLE\r\n")) << reply;
    }
}

TEST(Caster, StreamsTheRecordingToAnAuthorizedClientAndRelaysItsGga) {
    Caster caster;
    Client client(caster.port());
    ASSERT_TRUE(client.connected);
    client.send(streamRequest(caster, caster.basicCredentials()));
    // "ICY 200 OK\r\n" is 12 bytes long. More may already have been read, so only the start is
    // compared.
    const std::string head = client.read(12);
    ASSERT_TRUE(head.starts_with("ICY 200 OK\r\n")) << head;
    // The recording keeps coming, in valid frames.
    const std::string stream = client.read(12 + 3000, 20000).substr(12);
    EXPECT_GE(validFrames(stream), 5) << stream.size();
    EXPECT_FALSE(client.closed);

    const std::string gga =
        "$GPGGA,120000.00,4025.0080,N,00342.2280,W,4,09,0.8,598.80,M,51.20,M,1.0,0000*5C";
    client.send(gga + "\r\n");
    // The line goes from this client through str2str to the feeder's socket and into relayed(). It
    // must come back unchanged apart from its line end.
    EXPECT_EQ(caster.waitForGga([&](const std::string& line) { return line == gga; }), gga)
        << caster.relayed();
}

TEST(Caster, RefusesWrongCredentialsAndRequestsWithoutUserAgent) {
    Caster caster;
    // The cases are a wrong password, a wrong user with the right password, no credentials at all,
    // and the right credentials without a User-Agent. The last expects no reply, so only closed
    // tells it from a caster that is merely silent.
    const struct {
        std::string credentials;
        bool userAgent;
        std::string reply;
    } cases[] = {
        {base64(caster.user() + ":wrong"), true, "HTTP/1.0 401 Unauthorized\r\n"},
        {base64("someone:" + caster.password()), true, "HTTP/1.0 401 Unauthorized\r\n"},
        {"", true, "HTTP/1.0 401 Unauthorized\r\n"},
        {caster.basicCredentials(), false, ""},
    };
    for (const auto& c : cases) {
        Client client(caster.port());
        ASSERT_TRUE(client.connected);
        client.send(streamRequest(caster, c.credentials, c.userAgent));
        EXPECT_EQ(client.readToClose(), c.reply) << c.credentials;
        EXPECT_TRUE(client.closed) << c.credentials;
    }
}

TEST(Caster, TwoCastersRunSideBySideAndStopCleanly) {
    CasterOptions second;
    second.mount = "BCN1";
    second.recording = "pygpsdata-RTCMMSM3.rtcm3";
    Caster a;
    Caster b(second);
    EXPECT_NE(a.port(), b.port());
    const int port = b.port();
    b.stop();
    // port() keeps its value after stop(), but nothing listens there any more. The other caster
    // has a process and ports of its own and must go on accepting.
    Client refused(port);
    EXPECT_FALSE(refused.connected);
    Client stillThere(a.port());
    EXPECT_TRUE(stillThere.connected);
}

// The caster's own ways of taking a stream away: a restart closes every
// client's connection and serves again on the same port; after a password
// change the old one gets 401; stopped, it is gone for good.
TEST(Caster, RestartClosesItsClientsAndAPasswordChangeGivesUnauthorized) {
    Caster caster;
    // Taken before the password changes, because basicCredentials() encodes the current one.
    const std::string oldCredentials = caster.basicCredentials();
    const int port = caster.port();
    Client streaming(port);
    ASSERT_TRUE(streaming.connected);
    streaming.send(streamRequest(caster, oldCredentials));
    ASSERT_TRUE(streaming.read(12).starts_with("ICY 200 OK\r\n"));

    caster.restart();
    // Stream data may still be waiting in the socket, so it has to be read through before the
    // close shows.
    streaming.readToClose(10000);
    EXPECT_TRUE(streaming.closed);
    EXPECT_EQ(caster.port(), port);
    // No wait is needed here, since restart() returns only once the port accepts connections.
    Client again(port);
    ASSERT_TRUE(again.connected);
    again.send(streamRequest(caster, oldCredentials));
    EXPECT_TRUE(again.read(12).starts_with("ICY 200 OK\r\n")) << again.received;

    caster.restart("changed");
    Client refused(port);
    ASSERT_TRUE(refused.connected);
    refused.send(streamRequest(caster, oldCredentials));
    // Equality rather than a prefix: nothing may follow the status line before the close.
    EXPECT_EQ(refused.readToClose(), "HTTP/1.0 401 Unauthorized\r\n");

    caster.stop();
    Client gone(port);
    EXPECT_FALSE(gone.connected);
}

// The two halves together: gnssbox-sim's modem, driven over its emulated
// Bluetooth device as the library drives it, reaches the caster; the
// stream gets into the receiver, whose GGA comes back with the RTK fix.
TEST(Caster, TheSimulatorsModemBringsTheStreamToItsReceiver) {
    Caster caster;
    Workspace workspace;
    Simulator sim({"--time-scale", "0.1", "--verbose", "--box",
                   "name=rover,transport=bt:" + workspace.radio() + ":001122334455,modem=v06"},
                  workspace.path("sim.log"));
    ASSERT_TRUE(sim.waitReady(1));
    // The emulated Bluetooth device is a Unix socket in the radio folder, named after the box's
    // address.
    const int link = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = workspace.radio() + "/001122334455";
    // The comparison is strict to leave room for the terminating zero, which the copy below
    // includes.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(link, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string pending;
    // As the library does: what came before the command is dropped, then
    // the reply is awaited.
    const auto exchange = [&](const std::string& text, const std::string& awaited) {
        // A poll timeout of 0 takes only what has already arrived. Otherwise an "OK" left over
        // from an earlier command could pass for the reply to this one.
        for (pollfd p{link, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
            char buffer[4096];
            if (recv(link, buffer, sizeof buffer, 0) <= 0) break;
        }
        pending.clear();
        ::send(link, text.data(), text.size(), MSG_NOSIGNAL);
        const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
        // The reply can arrive in pieces, so the search runs over all that was gathered since the
        // command.
        while (pending.find(awaited) == std::string::npos && SteadyClock::now() < deadline) {
            pollfd p{link, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(link, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
        }
        const size_t at = pending.find(awaited);
        const bool seen = at != std::string::npos;
        pending.erase(0, seen ? at + awaited.size() : pending.size());
        return seen;
    };
    // Each pair is a text to send and the part of the reply to wait for. Some are only the
    // beginning of a reply, such as "+CSQ: ", so the value after it does not matter. The order
    // counts: the modem is switched on and set up, connects to the caster and requests the stream,
    // and only then do commands go to the receiver.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"$VRS+9\r\n", "Device  ON\r\n"},
        {"\x03\r\n", ""},
        {"ATE0\r\n", "OK\r\n"},
        {"AT+CSQ\r\n", "\r\n+CSQ: "},
        {"AT+WOPEN=1\r\n", "\r\nOK\r\n"},
        {"AT+CGDCONT=1,\"IP\",\"movistar.es\",,0,0\r\n", "\r\nOK\r\n"},
        {"AT+CGATT=1\r\n", "\r\nOK\r\n"},
        {"AT+WOPEN=2\r\n", "\r\n+WOPEN: 2,\"AT  v06"},
        {"AT+WIPCFG=1\r\n", "\r\nOK\r\n"},
        {"AT+WIPBR=1,6\r\n", "\r\nOK\r\n"},
        {"AT+WIPBR=4,6,0\r\n", "\r\nOK\r\n"},
        {"at+wipcreate=2,1,\"" + caster.host() + "\"," + std::to_string(caster.port()) + "\r\n",
         "\r\nOK\r\n"},
        {"AT+WIPDATA=2,1,2\r\n", "CONNECT\r\n"},
        {streamRequest(caster, caster.basicCredentials()), "ICY 200 OK\r\n"},
        {"$VRS-\r\n", "Device  OFF\r\n"},
        {"INTERFACEMODE COM2 RTCMV3 NOVATEL OFF\r\n", "<OK\r\n"},
        {"LOG COM2 GPGGA ONTIME 10\r\n", "<OK\r\n"},
    };
    for (const auto& [text, awaited] : steps) {
        // An empty string would be found at once, so such a step is sent without going through
        // exchange(). What it may cause to arrive is dropped by a later exchange.
        if (awaited.empty()) {
            ::send(link, text.data(), text.size(), MSG_NOSIGNAL);
            continue;
        }
        ASSERT_TRUE(exchange(text, awaited)) << text << " got " << pending << sim.log();
    }
    // Fix quality 4 in a GGA line means RTK fixed. Such a line shows both directions at work: the
    // stream reached the receiver, and its output came back through the modem and the caster.
    const std::string fixed = caster.waitForGga([](const std::string& line) {
        return line.find(",4,") != std::string::npos;
    });
    EXPECT_FALSE(fixed.empty()) << caster.relayed() << sim.log();
    close(link);
}

}  // namespace
