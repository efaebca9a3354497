// SPDX-License-Identifier: BSD-2-Clause
// The script front end: scripts read line by line, every step kind acting on
// a dialog of the library's templates, failing and timed-out steps on the
// virtual clock, message boxes, and the transcript with its masked password
// fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/test_support.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/script.h"
#include "fakes/scratch_card.h"

namespace {

// Dialog 107 (settings: server and operator combos, user and password
// fields, a check box, Aceptar 1018, Cancelar 1002) with a procedure that
// records what it was handed.
constexpr int kDialog = 107;
// The scripts and expected transcript lines below spell these ids out as plain numbers, so a
// changed id must be changed there too.
constexpr int kServers = 1021, kUser = 1019, kPassword = 1020, kOperators = 1022, kAuth = 1025;
constexpr int kAccept = 1018, kCancel = 1002, kServerList = 1037;

// One call of settingsProc, stored as it came in, whether or not the procedure acts on the
// message.
struct Seen {
    DialogMessage message;
    int control;
};
// Guards seen alone. The values taken at accept are read by the tests after runDialog has
// returned.
std::mutex seenMutex;
std::vector<Seen> seen;
std::u16string userAtAccept, passwordAtAccept;
// -1 stands for no row read yet, since rows count from 0.
int serverAtAccept = -1, operatorAtAccept = -1;
bool authAtAccept = false;
int boxAnswer = 0;

// The count passed on is the buffer's own length in char16_t units, so the two must change
// together.
std::u16string textOf(HWND dialog, int control) {
    char16_t buffer[64];
    getControlText(dialog, control, buffer, 64);
    return buffer;
}

// Each way out ends the dialog with its own result, which lets a test tell them apart by run()
// alone: IDOK for Aceptar, 10 for the title bar's OK, 11 for either cancel button, 16 for a close
// request.
bool settingsProc(HWND dialog, DialogMessage message, int control) {
    {
        // The lock ends with this block. Held any longer, it would stay taken while showMessageBox
        // below waits for its answer, and block whoever calls messages() or this procedure
        // meanwhile.
        std::lock_guard lock(seenMutex);
        seen.push_back({message, control});
    }
    if (message == DialogInit) {
        // The steps "click ok" and "click cancel" need these two buttons; on a dialog without them
        // such a step runs into its timeout.
        initDialogShell(dialog, ShellDoneButton | ShellCancelButton);
        // Casa becomes row 0 and Trabajo row 1, so "select 1021 1" leads to serverAtAccept == 1.
        for (const char16_t* name : {u"Casa", u"Trabajo"}) addListItem(dialog, kServers, name);
        for (const char16_t* name : {u"Vodafone", u"Movistar ES"}) addListItem(dialog, kOperators, name);
        // A password that is there before any step runs, so that the transcript has to mask the
        // dialog's own text as well as what a script types.
        setControlText(dialog, kPassword, u"old-secret");
    } else if (message == DialogCommand && control == kAccept) {
        // The controls are read before endDialog, while the dialog still has them.
        userAtAccept = textOf(dialog, kUser);
        passwordAtAccept = textOf(dialog, kPassword);
        serverAtAccept = selectedListItem(dialog, kServers);
        operatorAtAccept = selectedListItem(dialog, kOperators);
        authAtAccept = isChecked(dialog, kAuth);
        endDialog(dialog, IDOK);
    } else if (message == DialogCommand && control == kServerList) {
        // The call returns only once the box is answered, so the script's message step runs while
        // this handler is still waiting, and boxAnswer is set before the next click reaches the
        // dialog.
        boxAnswer = showMessageBox(dialog, u"¿Borrar el servidor?", u"Servidores", MessageBoxYesNo);
    } else if (message == DialogCommand && (control == IDOK || control == IDCANCEL || control == kCancel)) {
        endDialog(dialog, control == IDOK ? 10 : 11);
    } else if (message == DialogClose) {
        // Failed steps, unreadable scripts and the headless front end all come through here, which
        // is why so many tests expect 16.
        endDialog(dialog, 16);
    }
    return true;
}

// Returns a copy made under the lock, so callers can walk it without holding the mutex.
std::vector<Seen> messages() {
    std::lock_guard lock(seenMutex);
    return seen;
}

// A script front end set up from the script's text, on the virtual clock.
class ScriptFrontEnd : public ::testing::Test {
protected:
    // The recorded values are globals that outlive the fixture, so what an earlier test left must
    // be cleared before the next dialog runs.
    void SetUp() override {
        seen.clear();
        boxAnswer = 0;
        serverAtAccept = operatorAtAccept = -1;
        useVirtualClock();
    }
    void TearDown() override {
        restartScriptFrontEnd();
        // The environment belongs to the process: a setting left here would reach the tests that
        // follow.
        unsetenv("GNSSLINK_UI");
        unsetenv("GNSSLINK_UI_TRANSCRIPT");
        useRealClock();
    }
    // May be called several times in one test, each call replacing the script. The script file and
    // both variables are in place before the restart, so the next dialog starts the new script
    // from its first step.
    void useScript(const std::string& text) {
        card.writeFile("script", text);
        setenv("GNSSLINK_UI", ("script:" + card.host("script")).c_str(), 1);
        setenv("GNSSLINK_UI_TRANSCRIPT", card.host("transcript").c_str(), 1);
        restartScriptFrontEnd();
    }
    int run() { return runDialog(kDialog, nullptr, settingsProc); }
    std::string transcript() const { return card.readFile("transcript"); }
    // The transcript's lines without their times.
    std::vector<std::string> events() const {
        std::vector<std::string> lines;
        std::istringstream in(transcript());
        for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 10 ? line.substr(10) : line);
        return lines;
    }
    // Compares whole lines, so an expected event must be given to its last character, the reason
    // of a failure included.
    bool hasEvent(const std::string& event) const {
        for (const std::string& line : events())
            if (line == event) return true;
        return false;
    }
    // An event with this start and end, whatever lies between.
    bool hasEventAround(const std::string& start, const std::string& end) const {
        // The length test keeps start and end from matching the same characters: "abc" does not
        // count as "ab" around "bc".
        for (const std::string& line : events())
            if (line.size() >= start.size() + end.size() && line.starts_with(start) && line.ends_with(end)) return true;
        return false;
    }
    // Destroyed after TearDown has run, so the script and transcript files still exist while the
    // front end restarts there.
    ScratchCard card;
};

TEST(ScriptParser, ReadsEveryStepKind) {
    Script script = parseScript(
        "# the settings\n"
        "dialog 107\n"
        "\n"
        "wait 1022 \"Listo \\\"ya\\\"\"\n"
        "timeout 2.5\n"
        "click 1001\n"
        "  click ok\n"
        "click cancel\r\n"
        "select 1024 3\n"
        "select 1024 \"DEMO\"\n"
        "type 1019 \"José\"\n"
        "check 1025 1\n"
        "message \"GSM\" yes");
    ASSERT_EQ(script.error, "");
    // Thirteen lines give ten steps: the comment, the blank line and the timeout line yield none.
    ASSERT_EQ(script.steps.size(), 10u);
    std::vector<std::string> lines;
    // describeStep gives the script's own wording back, without the indent or carriage return and
    // with inner quotes escaped again.
    for (const ScriptStep& step : script.steps) lines.push_back(describeStep(step));
    EXPECT_EQ(lines, (std::vector<std::string>{"dialog 107", "wait 1022 \"Listo \\\"ya\\\"\"", "click 1001",
                                                "click ok", "click cancel", "select 1024 3", "select 1024 \"DEMO\"",
                                                "type 1019 \"José\"", "check 1025 1", "message \"GSM\" yes"}));
    EXPECT_EQ(script.steps[0].line, 2);
    EXPECT_EQ(script.steps[2].line, 6);
    // A timeout holds for the steps after it. The wait stands above "timeout 2.5" and keeps the
    // default of 30000 ms; the click below it gets 2500.
    EXPECT_EQ(script.steps[1].timeoutMs, 30000);
    EXPECT_EQ(script.steps[2].timeoutMs, 2500);
    EXPECT_EQ(script.steps[7].text, u"José");
    EXPECT_EQ(script.steps[9].number, IDYES);
    // With true as second argument the text becomes eight stars, although José has four letters,
    // so the mask does not give the length away.
    EXPECT_EQ(describeStep(script.steps[7], true), "type 1019 \"********\"");
}

TEST(ScriptParser, RefusesWhatIsNoStep) {
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"dialog 105\nclik 1001", "line 2: unknown step \"clik\""},
        {"dialog", "line 1: expected dialog N"},
        {"dialog 10x", "line 1: expected dialog N"},
        {"wait 1022 Listo", "line 1: expected wait ID \"text\""},
        {"wait 1022 \"Listo", "line 1: a text without its closing \""},
        {"click", "line 1: expected click ID, click ok or click cancel"},
        {"click \"ok\"", "line 1: expected click ID, click ok or click cancel"},
        {"select 1024 -1", "line 1: expected select ID ROW or select ID \"text\""},
        {"type 1019", "line 1: expected type ID \"text\""},
        {"check 1025 2", "line 1: expected check ID 0 or check ID 1"},
        {"message \"x\" maybe", "line 1: expected message \"text\" ok, yes or no"},
        {"message ok", "line 1: expected message \"text\" ok, yes or no"},
        {"\n\ntimeout 0", "line 3: expected timeout SECONDS (more than 0, at most 86400)"},
        {"timeout soon", "line 1: expected timeout SECONDS (more than 0, at most 86400)"},
        {"click 1001 1002", "line 1: expected click ID, click ok or click cancel"},
    };
    for (const Case& c : cases) {
        Script script = parseScript(c.script);
        EXPECT_EQ(script.error, c.error) << c.script;
        // One bad line discards the whole script: in the first case "dialog 105" is a good step,
        // yet none is returned.
        EXPECT_TRUE(script.steps.empty()) << c.script;
    }
}

TEST_F(ScriptFrontEnd, EveryStepKindActsOnTheDialog) {
    // Both waits match on part of what is there: "surv" is found in "surveyor", and "Vodafone"
    // among the items of 1022 although Movistar ES is the row selected.
    useScript(
        "dialog 107\n"
        "type 1019 \"surveyor\"\n"
        "type 1020 \"s3cret-pass\"\n"
        "select 1021 1\n"
        "select 1022 \"Movistar\"\n"
        "check 1025 1\n"
        "check 1025 1\n"
        "wait 1019 \"surv\"\n"
        "wait 1022 \"Vodafone\"\n"
        "click 1037\n"
        "message \"Borrar\" yes\n"
        "click 1018\n");
    EXPECT_EQ(run(), IDOK) << transcript();
    EXPECT_EQ(userAtAccept, u"surveyor");
    EXPECT_EQ(passwordAtAccept, u"s3cret-pass");
    EXPECT_EQ(serverAtAccept, 1);
    EXPECT_EQ(operatorAtAccept, 1);
    EXPECT_TRUE(authAtAccept) << "the second check left it checked";
    EXPECT_EQ(boxAnswer, IDYES);
    std::vector<int> commands;
    for (const Seen& s : messages())
        if (s.message == DialogCommand) commands.push_back(s.control);
    // Two check steps but one kAuth command: the second finds the box already checked and does not
    // click it. The typing and selecting steps send no command either.
    EXPECT_EQ(commands, (std::vector<int>{kAuth, kServerList, kAccept}));
    // The script has no timeout, comment or blank line, so each step's number equals its line
    // number.
    for (int step = 1; step <= 12; ++step)
        EXPECT_NE(transcript().find("step " + std::to_string(step) + " line " + std::to_string(step) + " done: "),
                  std::string::npos)
            << step << "\n" << transcript();
}

TEST_F(ScriptFrontEnd, TitleBarButtonsAndTheirAbsence) {
    useScript("click ok\n");
    EXPECT_EQ(run(), 10);
    useScript("click cancel\n");
    EXPECT_EQ(run(), 11);
    // Dialog 105 with a procedure that gives it no title-bar buttons.
    useScript("timeout 1\nclick ok\n");
    EXPECT_EQ(runDialog(105, nullptr,
                        [](HWND d, DialogMessage m, int) {
                            if (m == DialogClose) endDialog(d, 16);
                            return true;
                        }),
              16);
    EXPECT_TRUE(hasEvent("step 1 line 2 failed after 1 s: click ok: dialog 105 has no OK in its title bar"))
        << transcript();
}

// The combined setting: the script while its file exists as a dialog opens,
// read anew for each run, with one transcript; the other front end (here
// headless: none, the dialog closes at once) while it does not.
TEST_F(ScriptFrontEnd, TheCombinedSettingFollowsTheScriptOnlyWhileItsFileExists) {
    const std::string script = card.host("script");
    setenv("GNSSLINK_UI", ("script:" + script + "|headless").c_str(), 1);
    setenv("GNSSLINK_UI_TRANSCRIPT", card.host("transcript").c_str(), 1);
    restartScriptFrontEnd();
    card.writeFile("script", "click ok\n");
    EXPECT_EQ(run(), 10);
    std::filesystem::remove(script);
    // No script is left to fail here, so 16 comes from the headless front end closing the dialog.
    EXPECT_EQ(run(), 16);
    card.writeFile("script", "dialog 107\nclick cancel\n");
    EXPECT_EQ(run(), 11);
    EXPECT_TRUE(hasEvent("script " + script + ": 1 steps")) << transcript();
    EXPECT_TRUE(hasEvent("script " + script + ": 2 steps")) << transcript();
    EXPECT_TRUE(hasEvent("step 1 line 1 done: click ok")) << transcript();
    // Not the combined form: a path that holds a bar is a path.
    setenv("GNSSLINK_UI", ("script:" + script + "|other").c_str(), 1);
    restartScriptFrontEnd();
    // The result is 16 here as well, so only the transcript shows that the whole text after
    // "script:", bar included, was taken as the path.
    EXPECT_EQ(run(), 16);
    // (the system's own words for the missing file differ between platforms)
    EXPECT_TRUE(hasEventAround("script " + script + "|other cannot be read: ", "; every dialog is closed at once"))
        << transcript();
}

// A step whose condition never holds fails at its bound, exactly, on the
// library clock; the dialog is closed as its close request would, and later
// dialogs close at once.
TEST_F(ScriptFrontEnd, ATimedOutStepClosesTheDialogAndTheLaterOnes) {
    useScript(
        "dialog 107\n"
        "timeout 2.5\n"
        "wait 1019 \"never\"\n"
        "click 1018\n");
    int64_t start = nowMs();
    EXPECT_EQ(run(), 16);
    // Exact equality is possible because virtual time moves only by what is waited for; the dialog
    // step before the wait takes none of it.
    EXPECT_EQ(nowMs() - start, 2500);
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().back().message, DialogClose);
    EXPECT_NE(transcript().find("    2.500 step 2 line 3 failed after 2.5 s: wait 1019 \"never\": control 1019 shows \"\""),
              std::string::npos)
        << transcript();
    EXPECT_TRUE(hasEvent("dialog 107 closed: a step failed"));
    seen.clear();
    EXPECT_EQ(run(), 16);
    // The same 2500 as before: the second run used no time at all.
    EXPECT_EQ(nowMs() - start, 2500) << "closed at once";
    EXPECT_TRUE(hasEvent("dialog 107 closed: the script is over"));
    EXPECT_EQ(transcript().find("line 4"), std::string::npos) << "the click never ran";
}

TEST_F(ScriptFrontEnd, AStepOnWhatTheDialogCannotTakeFailsWithTheReason) {
    struct Case {
        const char* step;
        const char* failure;
    } cases[] = {
        {"click 4242", "click 4242: dialog 107 has no control 4242"},
        {"type 1018 \"x\"", "type 1018 \"x\": control 1018 is no edit field"},
        {"select 1021 5", "select 1021 5: control 1021 has no such item among its 2"},
        {"select 1022 \"Orange\"", "select 1022 \"Orange\": control 1022 has no such item among its 2"},
        {"check 1018 1", "check 1018 1: control 1018 is no check box or radio button"},
        {"click 1019", "click 1019: control 1019 is no button"},
        {"dialog 106", "dialog 106: the innermost dialog is 107"},
        {"message \"x\" ok", "message \"x\" ok: no message box is open"},
    };
    for (const Case& c : cases) {
        useScript(std::string("timeout 1\n") + c.step + "\n");
        EXPECT_EQ(run(), 16) << c.step;
        EXPECT_TRUE(hasEvent(std::string("step 1 line 2 failed after 1 s: ") + c.failure)) << transcript();
    }
}

TEST_F(ScriptFrontEnd, MessageBoxesAreAnsweredByTheirStepOrAsNobodyWould) {
    // A box whose text does not match: the step fails and the box gets No.
    useScript("click 1037\ntimeout 1\nmessage \"Guardar\" yes\n");
    EXPECT_EQ(run(), 16);
    // The script asked for yes, so a No shows that the failed step's answer was not used.
    EXPECT_EQ(boxAnswer, IDNO);
    EXPECT_TRUE(hasEvent("message box \"Servidores\" \"¿Borrar el servidor?\" yes/no")) << transcript();
    EXPECT_TRUE(hasEvent(
        "step 2 line 3 failed after 1 s: message \"Guardar\" yes: the message box says \"¿Borrar el servidor?\""));
    EXPECT_TRUE(hasEvent("message box answered no"));
    // An answer the box does not offer never matches.
    useScript("click 1037\ntimeout 1\nmessage \"Borrar\" ok\n");
    EXPECT_EQ(run(), 16);
    EXPECT_TRUE(hasEvent("step 2 line 3 failed after 1 s: message \"Borrar\" ok: the message box asks yes or no"));
    // A step other than message while the box is open waits for it to go.
    useScript("click 1037\ntimeout 1\nclick 1018\n");
    // Once the step has failed, the box is answered first; only then does the handler return and
    // the close request end the dialog with 16.
    EXPECT_EQ(run(), 16);
    EXPECT_TRUE(hasEvent("step 2 line 3 failed after 1 s: click 1018: a message box is open")) << transcript();
}

// What the transcript tells, in order: the dialog, the texts and items that
// change, the steps, the message box and the end, with password fields
// masked wherever their text would show.
TEST_F(ScriptFrontEnd, TheTranscriptTellsWhatHappenedAndMasksPasswords) {
    useScript(
        "dialog 107\n"
        "type 1020 \"s3cret-pass\"\n"
        "wait 1020 \"s3cret\"\n"
        "click 1037\n"
        "message \"Borrar\" no\n"
        "click 1018\n");
    ASSERT_EQ(run(), IDOK);
    std::string path = card.host("script");
    // Compared as one list, so order and completeness count too: the items filled in by DialogInit
    // come before the first step, and a step is reported before the change it caused.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "script " + path + ": 6 steps",
                            "dialog 107 opened \"Ntrip\"",
                            "107 1021 item 0 \"Casa\"",
                            "107 1021 item 1 \"Trabajo\"",
                            "107 1022 item 0 \"Vodafone\"",
                            "107 1022 item 1 \"Movistar ES\"",
                            "107 1020 text \"********\"",
                            "step 1 line 1 done: dialog 107",
                            "step 2 line 2 done: type 1020 \"********\"",
                            "107 1020 text \"********\"",
                            "step 3 line 3 done: wait 1020 \"********\"",
                            "step 4 line 4 done: click 1037",
                            "message box \"Servidores\" \"¿Borrar el servidor?\" yes/no",
                            "step 5 line 5 done: message \"Borrar\" no",
                            "message box answered no",
                            "step 6 line 6 done: click 1018",
                            "dialog 107 ended with 1",
                        }));
    // The preset old-secret contains this word. The typed s3cret-pass does not, and is covered by
    // the exact lines above.
    EXPECT_EQ(transcript().find("secret"), std::string::npos);
    // Pins the ten-character width that events() cuts off.
    EXPECT_EQ(transcript().substr(0, 10), "    0.000 ");
}

TEST_F(ScriptFrontEnd, ListsClearedAndRefilledAreTold) {
    useScript("click 1037\nmessage \"Borrar\" yes\nclick 1018\n");
    ASSERT_EQ(runDialog(kDialog, nullptr,
                        [](HWND d, DialogMessage m, int control) {
                            // Runs first and returns only after the box is answered, so the list
                            // is cleared and refilled between the message step and the click on
                            // 1018.
                            settingsProc(d, m, control);
                            if (m == DialogCommand && control == kServerList) {
                                resetList(d, kServers);
                                addListItem(d, kServers, u"Trabajo");
                            }
                            return true;
                        }),
              IDOK);
    std::vector<std::string> e = events();
    // The first fill also wrote an "item 0" line, so the search starts from the clearing; the row
    // numbers begin at 0 again after it.
    auto cleared = std::find(e.begin(), e.end(), "107 1021 items cleared");
    ASSERT_NE(cleared, e.end()) << transcript();
    ASSERT_NE(cleared + 1, e.end());
    EXPECT_EQ(cleared[1], "107 1021 item 0 \"Trabajo\"");
}

// A condition another thread brings about is seen when it changes.
TEST_F(ScriptFrontEnd, AWaitSeesWhatAnotherThreadShows) {
    // The other thread runs in real time, so the wait's bound has to be measured in real time too.
    useRealClock();
    useScript("wait 1019 \"Listo\"\nclick 1018\n");
    // Static, so that a lambda without captures can reach it.
    static std::thread shower;
    int result = runDialog(kDialog, nullptr, [](HWND d, DialogMessage m, int control) {
        // The thread may set the text before, during or after the rest of DialogInit: settingsProc
        // never writes to kUser, so nothing overwrites it.
        if (m == DialogInit) shower = std::thread([d] { setControlText(d, kUser, u"Listo"); });
        return settingsProc(d, m, control);
    });
    // Joined before any check: a std::thread still joinable when it is destroyed ends the process.
    shower.join();
    EXPECT_EQ(result, IDOK) << transcript();
    EXPECT_EQ(userAtAccept, u"Listo");
}

TEST_F(ScriptFrontEnd, AScriptThatCannotBeReadClosesEveryDialogAndSaysWhy) {
    // The first line is valid, but the error on the second keeps it from running as well.
    useScript("dialog 107\nclick 1018 now\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), 16);
    // The broken script also governs a box without a dialog: it is answered No at once.
    EXPECT_EQ(showMessageBox(nullptr, u"¿Seguro?", u"Borrar", MessageBoxYesNo), IDNO);
    std::string said = testing::internal::GetCapturedStderr();
    std::string path = card.host("script");
    EXPECT_NE(said.find("the dialog script " + path + " line 2: expected click ID"), std::string::npos) << said;
    EXPECT_TRUE(hasEvent("script " + path +
                         " line 2: expected click ID, click ok or click cancel; every dialog is closed at once"))
        << transcript();
    setenv("GNSSLINK_UI", ("script:" + card.host("missing")).c_str(), 1);
    // Restarted so that the new path is taken up and its own error is reported, inside the second
    // capture.
    restartScriptFrontEnd();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), 16);
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("missing cannot be read: No such file or directory"), std::string::npos) << said;
}

}  // namespace
