// SPDX-License-Identifier: BSD-2-Clause
// Every unit test starts with a diagnostics service that has written no line
// yet, as after a fresh load: the service holds back a line it wrote in the
// last minute, so a test that looks for a line on standard error would
// otherwise depend on which tests ran before it (the binary runs whole and
// shuffled too).
#include <gtest/gtest.h>

#include "platform/diagnostics.h"

namespace {

class FreshDiagnostics : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { configureDiagnostics(); }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new FreshDiagnostics);
    return true;
}();

}  // namespace
