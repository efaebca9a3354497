// SPDX-License-Identifier: BSD-2-Clause
// The whole NTRIP flow through libgnsslink.so alone: the library loaded with
// dlopen, its dialogs shown to a script (GNSSLINK_UI=script:PATH), a rover
// box of gnssbox-sim with its GSM modem, and a real caster. The transcript
// (GNSSLINK_UI_TRANSCRIPT) tells what the dialogs did.
#include <gtest/gtest.h>

#include <string>

#include "caster.h"
#include "fixtures.h"
#include "harness.h"

namespace {

// The flow a surveyor takes: Conectar in the main dialog, the caster's mount
// point, Conectar again, and the message that the stream is set up.
const std::string kFlowScript = std::string("# NTRIP corrections for the rover\n") + kNtripFlowScript;

class ScriptedNtrip : public ScriptedRover {
protected:
    void SetUp() override {
        ScriptedRover::SetUp();
        if (HasFatalFailure()) return;
        space.writeNtripSettings(caster.host(), caster.port(), caster.user(), caster.password());
    }

    Caster caster;
};

TEST_F(ScriptedNtrip, TheScriptTakesTheRoverToRtkFixed) {
    ASSERT_EQ(runScript(kFlowScript), 1) << transcript() << sim->log();
    std::string t = transcript();
    for (const char* event : {
             ": 7 steps",
             "dialog 105 opened \"Ntrip\"",
             "105 1026 text \"Servidor: Test caster\"",
             "step 1 line 2 done: dialog 105",
             "step 3 line 4 done: click 1001",
             "dialog 106 opened \"Ntrip\"",
             "106 1024 item 0 \"MAD0\"",
             "step 5 line 6 done: select 1024 \"MAD0\"",
             "step 6 line 7 done: click 1001",
             "message box \"AVISO\" \"GSM configurado correctamente\" ok",
             "step 7 line 8 done: message \"GSM configurado correctamente\" ok",
             "message box answered ok",
             "dialog 106 ended with 1",
             "dialog 105 ended with 1",
         })
        EXPECT_TRUE(holds(t, event)) << event << "\n" << t;
    EXPECT_FALSE(holds(t, "failed")) << t;
    EXPECT_FALSE(holds(t, caster.password())) << t;
    // The download's progress reached the main dialog's status line.
    EXPECT_TRUE(holds(t, "105 1022 text ")) << t;
    std::string fixed = readUntilLine(library.RRead, [](const std::string& line) { return ggaQuality(line) == 4; },
                                      60000);
    EXPECT_FALSE(fixed.empty()) << sim->log();
}

// A mount point the caster does not have: the step fails at its bound, the
// mount-point dialog is closed, and so is the main dialog after it; no
// stream is set up and the receiver is left as it was.
TEST_F(ScriptedNtrip, AFailingStepClosesTheDialogsAndNoStreamIsSetUp) {
    std::string script = kFlowScript;
    script.replace(script.find("\"MAD0\""), 6, "\"NOPE\"");
    script.insert(script.find("select"), "timeout 5\n");
    ASSERT_EQ(runScript(script), 0) << transcript();
    std::string t = transcript();
    EXPECT_TRUE(holds(t, "step 5 line 7 failed after 5 s: select 1024 \"NOPE\": control 1024 has no such item among its 1"))
        << t;
    EXPECT_TRUE(holds(t, "dialog 106 closed: a step failed")) << t;
    EXPECT_TRUE(holds(t, "dialog 105 closed: the script is over")) << t;
    EXPECT_FALSE(holds(t, "step 6")) << t;
    EXPECT_FALSE(holds(sim->log(), "INTERFACEMODE COM2")) << sim->log();
}

}  // namespace
