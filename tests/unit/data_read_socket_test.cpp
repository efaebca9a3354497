// SPDX-License-Identifier: BSD-2-Clause
// The status-line completion on a real stream socket (a Unix-domain socket
// pair): what the kernel's receive queue does is not in the fakes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fakes/link_fixture.h"
#include "links/link_table.h"
#include "platform/clock.h"
#include "platform/rfcomm.h"
#include "platform/test_support.h"
#include "receiver/data_read.h"

namespace {

const std::string kGga = "$GPGGA,1\r\n";
const std::string kGsa = "$GPGSA,2\r\n";
const std::string kExtended = "STATUS,1.0,2.0,2,1,3,4,5,0,6,3,70,80\r\n";
const std::string kExtendedRewritten = "STATUS,1.0,2.0,2,1,3,64,5,0,6\r\n";

class DataReadOnASocket : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        baseLink.lastReadTime = timeSeconds();
    }
    std::string readBase(int length) {
        std::string buffer(static_cast<size_t>(length), '#');
        EXPECT_EQ(BRead(buffer.data(), length), 1);
        return buffer;
    }
};

// On a stream socket the rest of the line is taken in one receive up to its
// line feed when it is there already; what follows stays queued.
TEST_F(DataReadOnASocket, ACutLineIsCompletedUpToItsLineFeed) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    baseLink.socket = socketAdoptDescriptor(fds[1]);
    ASSERT_NE(baseLink.socket.load(), kNoSocket);
    setLinkState(baseLink, BtOnline);
    baseLink.extendedBox = 1;
    const std::string stream = kGga + kExtended + kGsa;
    ASSERT_EQ(write(fds[0], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));

    const int length = static_cast<int>(kGga.size()) + 20;
    EXPECT_EQ(readBase(length), (kGga + kExtendedRewritten).substr(0, static_cast<size_t>(length)));
    std::string next = kGsa;
    next.resize(200, '\0');
    EXPECT_EQ(readBase(200), next) << "the next sentence stayed queued, whole";
    close(fds[0]);
}

}  // namespace
