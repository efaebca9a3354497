// SPDX-License-Identifier: BSD-2-Clause
// The exports against failures inside the library: an allocation that fails
// in any platform call they make (injected through the platform's test seam)
// ends in the export's failure result, never in an exception, and leaves the
// link's busy flag clear.
#include <gtest/gtest.h>

#include <string>

#include "fakes/link_fixture.h"
#include "gnsslink/gnsslink.h"
#include "platform/test_support.h"

namespace {

class ExportBarrier : public LinkFixture {
protected:
    void TearDown() override {
        failPlatformCallAfter(0);
        LinkFixture::TearDown();
    }
};

TEST_F(ExportBarrier, AFailureAtTheFirstPlatformCallGivesEachExportsFailureResult) {
    auto peer = connectBase();
    peer->replyToAll("<OK");
    peer->deliver("$GPGGA,data\r\n");
    char buffer[32];
    char commands[] = "2,3";
    char text[] = "UNLOGALL\r\n";

    failPlatformCallAfter(1);
    EXPECT_EQ(BRead(buffer, sizeof buffer), 0);
    failPlatformCallAfter(1);
    EXPECT_EQ(BSetCommand(commands), 1) << "acknowledgements are never reported";
    EXPECT_EQ(baseLink.busy.load(), 0);
    failPlatformCallAfter(1);
    BSendCmd(text);
    EXPECT_EQ(peer->sent(), "") << "the send never happened";
    failPlatformCallAfter(1);
    clearBaseBuffer();
}

// Wherever in the call the failure comes, the export returns and the link is
// free again.
TEST_F(ExportBarrier, AFailureAnywhereInACommandStringLeavesTheLinkFree) {
    auto peer = connectBase();
    peer->replyToAll("<OK");
    char commands[] = "2,3,7[10]";
    for (int call = 1; call <= 60; ++call) {
        SCOPED_TRACE(call);
        failPlatformCallAfter(call);
        EXPECT_EQ(BSetCommand(commands), 1);
        failPlatformCallAfter(0);
        EXPECT_EQ(baseLink.busy.load(), 0);
    }
    char buffer[32];
    EXPECT_EQ(BRead(buffer, sizeof buffer), 1) << "reads go on: the link is not left busy";
}

}  // namespace
