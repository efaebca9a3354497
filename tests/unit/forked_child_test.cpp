// SPDX-License-Identifier: BSD-2-Clause
// A process that forks after loading the library: the child shares the
// library stop's descriptor, and its stop (an unload in the child) leaves
// the parent's waits alone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/rfcomm.h"
#include "platform/test_support.h"
#include "platform/threads.h"

namespace {

using namespace std::chrono_literals;

TEST(ForkedChild, ItsLibraryStopLeavesTheParentsReceivesAlone) {
    useRealClock();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        stopLibraryWaits();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(libraryWaitsStopped());

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    SocketHandle socket = socketAdoptDescriptor(fds[1]);
    ASSERT_NE(socket, kNoSocket);
    std::thread box([&] {
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(write(fds[0], "<OK", 3), 3);
    });
    char buffer[8] = {};
    SocketReceive got = socketRecv(socket, buffer, sizeof buffer, 5000);
    box.join();
    EXPECT_EQ(got.status, ReceiveStatus::Received) << "the child's stop ended the parent's wait";
    EXPECT_EQ(got.count, 3);
    socketClose(socket);
    close(fds[0]);
}

}  // namespace
