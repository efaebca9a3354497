// SPDX-License-Identifier: BSD-2-Clause
// Throwing input away on a real stream socket (a Unix-domain socket pair):
// bytes counted waiting that are gone when they are received, the peer's
// close and a reset are what the kernel does, not what a fake says.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "case_name.h"
#include "fakes/link_fixture.h"
#include "links/link_io.h"
#include "links/link_table.h"
#include "platform/rfcomm.h"
#include "platform/test_support.h"
#include "platform/threads.h"

namespace {

// What happens between the count of the waiting bytes and their receive,
// as another thread could do it: the test's own descriptors and the plan
// for the checkpoints of discardInput's platform calls (the count's two,
// then two per receive).
enum class Meanwhile { Nothing, TakeThem, TakeThemAndClose, TakeThemAndReset };
struct Interference {
    int ours = -1;    // a duplicate of the link's end
    int theirs = -1;  // the box's end
    Meanwhile meanwhile = Meanwhile::Nothing;
    bool discarding = false;
    int checkpoints = 0;
};
Interference interference;

int waitingOn(int fd) {
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

void takeAll(int fd) {
    char scratch[4096];
    while (waitingOn(fd) > 0) {
        if (read(fd, scratch, sizeof scratch) <= 0) return;
    }
}

void interfere() {
    Interference& i = interference;
    if (!i.discarding) return;
    ++i.checkpoints;
    if (i.meanwhile == Meanwhile::Nothing) return;
    if (i.checkpoints == 2) {
        // The bytes were counted: someone else takes them before the receive.
        takeAll(i.ours);
        if (i.meanwhile == Meanwhile::TakeThemAndReset) {
            // A close with unread input of its own resets the connection.
            [[maybe_unused]] ssize_t n = write(i.ours, "x", 1);
        }
        if (i.meanwhile != Meanwhile::TakeThem) {
            close(i.theirs);
            i.theirs = -1;
        }
    } else if (i.checkpoints == 4 && i.theirs >= 0) {
        // After the first receive: input that came later than the count.
        [[maybe_unused]] ssize_t n = write(i.theirs, "fresh", 5);
    }
}

class DiscardOnASocket : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        interference = {};
        interference.theirs = fds[0];
        interference.ours = dup(fds[1]);
        baseLink.socket = socketAdoptDescriptor(fds[1]);
        ASSERT_NE(baseLink.socket.load(), kNoSocket);
        setLinkState(baseLink, BtOnline);
        // A receive that finds nothing gives up after 5 real ms, not 500.
        setRealClockScale(0.01);
    }
    void TearDown() override {
        setRealClockScale(1.0);
        if (interference.theirs >= 0) close(interference.theirs);
        close(interference.ours);
        LinkFixture::TearDown();
    }
    void deliver(const std::string& bytes) {
        ASSERT_EQ(write(interference.theirs, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void discardWith(Meanwhile meanwhile) {
        interference.meanwhile = meanwhile;
        // A checkpoint hook is the worker's own: only a library worker has one.
        WorkerThread* worker = startWorker([] {
            setCheckpointHook(interfere);
            interference.discarding = true;
            discardInput(baseLink);
            interference.discarding = false;
        });
        ASSERT_NE(worker, nullptr);
        joinWorker(worker);
    }
};

TEST_F(DiscardOnASocket, TakesWhatWasCountedAndKeepsTheLink) {
    deliver(std::string(1200, 'z'));
    discardWith(Meanwhile::Nothing);
    EXPECT_EQ(waitingOn(interference.ours), 0);
    EXPECT_EQ(linkState(baseLink), BtOnline);
    EXPECT_NE(baseLink.socket.load(), kNoSocket);
}

// Bytes that another reader took are no fault of the link; the discard ends
// there and leaves what came after the count for the next read.
TEST_F(DiscardOnASocket, CountedBytesThatAreGoneEndTheDiscardAndKeepTheLink) {
    deliver(std::string(1200, 'z'));
    discardWith(Meanwhile::TakeThem);
    EXPECT_EQ(linkState(baseLink), BtOnline);
    EXPECT_NE(baseLink.socket.load(), kNoSocket);
    EXPECT_EQ(waitingOn(interference.ours), 5) << "the later input stays queued";
}

struct LostCase {
    const char* what;
    Meanwhile meanwhile;
};
void PrintTo(const LostCase& c, std::ostream* out) { *out << c.what; }

class DiscardLosesTheLink : public DiscardOnASocket,
                            public ::testing::WithParamInterface<LostCase> {};

// A peer that closed, or a connection that was reset, under a discard loses
// the link as it does under a read: the socket is closed and the supervisor
// connects again.
TEST_P(DiscardLosesTheLink, WhenThePeerIsGone) {
    deliver(std::string(700, 'z'));
    discardWith(GetParam().meanwhile);
    EXPECT_EQ(linkState(baseLink), BtLost);
    EXPECT_EQ(baseLink.socket.load(), kNoSocket);
}

INSTANTIATE_TEST_SUITE_P(PeerGone, DiscardLosesTheLink,
                         ::testing::Values(LostCase{"peer closed", Meanwhile::TakeThemAndClose},
                                           LostCase{"connection reset", Meanwhile::TakeThemAndReset}),
                         caseName<LostCase>);

}  // namespace
