// SPDX-License-Identifier: BSD-2-Clause
// The dialog model and its headless driver: templates turned into live
// controls, the modal loop and its messages, user actions, bounded reads,
// ending from any thread and calls on dialogs that have ended.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/headless_driver.h"

namespace {

// Runs dialogs by template number and plays the user from a handler, then compares what the dialog
// procedure received with what was done. Each message goes into one shared list under a mutex,
// with its control and the thread it came on, and the tests read that list through a locked copy.
// The count includes the DialogInit that opens a dialog, so one accepted click makes two messages.
// The first fixture attaches a driver that holds the handlers; the second attaches none and sets
// an environment variable instead. Both reset the shared list and the close flag before a test.
struct Received {
    DialogMessage message;
    int control;
    std::thread::id thread;
};

// What the test procedure saw; it ends the dialog on close with 16 when
// endOnClose is set.
std::mutex receivedMutex;
// Appended to on the dialog's thread and read from others, so both go through receivedMutex. SetUp
// clears it without the lock, before the test has started a dialog or a thread.
std::vector<Received> received;
bool endOnClose = true;

bool recordingProc(HWND dialog, DialogMessage message, int control) {
    {
        // The inner block releases the lock before endDialog is called, so the mutex is not held
        // while the dialog code runs.
        std::lock_guard lock(receivedMutex);
        received.push_back({message, control, std::this_thread::get_id()});
    }
    // The 16 is what runDialog returns in the tests where the dialog is closed rather than ended
    // by a handler.
    if (message == DialogClose && endOnClose) endDialog(dialog, 16);
    return true;
}

// Returns a copy, so a caller can inspect it while the dialog's thread goes on appending. The wait
// in the two-thread test polls it this way.
std::vector<Received> messages() {
    std::lock_guard lock(receivedMutex);
    return received;
}

// Keeps the driver as a member: it outlives the run, and TearDown detaches it before the member is
// destroyed.
class DialogModel : public ::testing::Test {
protected:
    void SetUp() override {
        received.clear();
        endOnClose = true;
    }
    void TearDown() override { detachHeadlessDriver(); }

    // Runs dialog templateId with the recording procedure and the handler.
    int run(int templateId, std::function<void(HWND)> handler) {
        // A second run in the same test replaces the handler for that template and attaches the
        // driver again.
        driver.onDialog[templateId] = std::move(handler);
        attachHeadlessDriver(driver);
        return runDialog(templateId, nullptr, recordingProc);
    }
    HeadlessDriver driver;
};

// Template 104 gives -1 at once, with no driver attached.
TEST_F(DialogModel, AnUnknownTemplateIsNotRun) { EXPECT_EQ(runDialog(104, nullptr, recordingProc), -1); }

TEST_F(DialogModel, ADialogStartsWithItsTemplateAndReturnsWhatEndsIt) {
    HWND seen = nullptr;
    int result = run(103, [&](HWND d) {
        seen = d;
        EXPECT_EQ(dialogCaption(d), u"Configuración");
        EXPECT_EQ(controlText(d, 1017), u"Sin asignar");
        // Controls 1021 and 1020 differ in visibility before anything has touched them, so the
        // template's own setting is what is checked.
        EXPECT_TRUE(isControlShown(d, 1021));
        EXPECT_FALSE(isControlShown(d, 1020));
        EXPECT_FALSE(isChecked(d, 1012));
        EXPECT_TRUE(dialogOpen(d));
        endDialog(d, 42);
    });
    EXPECT_EQ(result, 42);
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages()[0].message, DialogInit);
    // The handle was kept from inside the handler; after runDialog returns it no longer counts as
    // an open dialog.
    EXPECT_FALSE(dialogOpen(seen));
    EXPECT_EQ(openedDialogs(), std::vector<int>{103});
}

TEST_F(DialogModel, ADisabledControlOfTheTemplateTakesNoClick) {
    run(106, [](HWND d) {
        EXPECT_FALSE(isControlEnabled(d, 1000));
        EXPECT_FALSE(clickControl(d, 1000));
        EXPECT_TRUE(clickControl(d, 1001));
        endDialog(d, 0);
    });
    auto m = messages();
    // DialogInit and the click on 1001 make two; the refused click on 1000 must leave no message.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].message, DialogCommand);
    EXPECT_EQ(m[1].control, 1001);
}

TEST_F(DialogModel, AHiddenButtonTakesNoClickUntilShown) {
    run(102, [](HWND d) {
        showControl(d, 1008, false);
        EXPECT_FALSE(clickControl(d, 1008));
        showControl(d, 1008, true);
        EXPECT_TRUE(clickControl(d, 1008));
        endDialog(d, 0);
    });
    // DialogInit and the one accepted click; hiding and showing the button send nothing to the
    // procedure.
    EXPECT_EQ(messages().size(), 2u);
}

TEST_F(DialogModel, AClickedRadioButtonUnchecksOnlyTheOthersOfItsGroup) {
    run(103, [](HWND d) {
        // Setting checks directly leaves both 1014 and 1015 checked, a state clicks would not
        // produce. It lets the later click on 1014 show that 1015 is cleared, while 1013 in the
        // other group stays checked.
        setChecked(d, 1012, true);
        setChecked(d, 1014, true);
        setChecked(d, 1015, true);  // setting a check leaves the group alone
        EXPECT_TRUE(isChecked(d, 1014));
        ASSERT_TRUE(clickControl(d, 1013));
        EXPECT_TRUE(isChecked(d, 1013));
        EXPECT_FALSE(isChecked(d, 1012));
        EXPECT_TRUE(isChecked(d, 1014)) << "the rover's pair is a group of its own";
        EXPECT_TRUE(isChecked(d, 1015));
        ASSERT_TRUE(clickControl(d, 1014));
        EXPECT_FALSE(isChecked(d, 1015));
        EXPECT_TRUE(isChecked(d, 1013));
        endDialog(d, 0);
    });
    auto m = messages();
    // DialogInit and the two clicks; the three setChecked calls are not reported.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1].control, 1013);
    EXPECT_EQ(m[2].control, 1014);
}

TEST_F(DialogModel, ACheckBoxTogglesAndReportsTheClick) {
    run(107, [](HWND d) {
        clickControl(d, 1025);
        EXPECT_TRUE(isChecked(d, 1025));
        clickControl(d, 1025);
        EXPECT_FALSE(isChecked(d, 1025));
        endDialog(d, 0);
    });
    // DialogInit and one message for each of the two clicks, whether the click set the check or
    // cleared it.
    EXPECT_EQ(messages().size(), 3u);
}

TEST_F(DialogModel, ListsKeepTheirOrderAndNotifyTheUsersSelection) {
    run(102, [](HWND d) {
        EXPECT_EQ(addListItem(d, 1007, u"zeta"), 0);
        EXPECT_EQ(addListItem(d, 1007, u"alfa"), 1);
        EXPECT_EQ(listItems(d, 1007), (std::vector<std::u16string>{u"zeta", u"alfa"}));
        EXPECT_EQ(selectedListItem(d, 1007), -1);
        // With two items the valid indexes are 0 and 1, so 2 is refused and must not be reported
        // either.
        EXPECT_FALSE(selectItem(d, 1007, 2));
        ASSERT_TRUE(selectItem(d, 1007, 1));
        EXPECT_TRUE(isListItemSelected(d, 1007, 1));
        EXPECT_FALSE(isListItemSelected(d, 1007, 0));
        EXPECT_TRUE(resetList(d, 1007));
        EXPECT_EQ(listItemCount(d, 1007), 0);
        EXPECT_EQ(selectedListItem(d, 1007), -1);
        EXPECT_EQ(addListItem(d, 1011, u"x"), -1) << "a button has no items";
        endDialog(d, 0);
    });
    auto m = messages();
    // DialogInit and the one selection that succeeded; adding items and resetting the list send
    // nothing.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].message, DialogSelectionChange);
    EXPECT_EQ(m[1].control, 1007);
}

TEST_F(DialogModel, ComboSelectionsAreSetAndClearedByTheProcedure) {
    run(107, [](HWND d) {
        addListItem(d, 1021, u"uno");
        addListItem(d, 1021, u"dos");
        // selectListItem is the procedure's own call and is silent, while selectItem acts as the
        // user and is reported.
        EXPECT_TRUE(selectListItem(d, 1021, 1));
        EXPECT_EQ(selectedListItem(d, 1021), 1);
        // A failed selection still has an effect: index 2 of two items returns false and clears
        // the earlier selection. Index -1 clears it in the same way and also returns false.
        EXPECT_FALSE(selectListItem(d, 1021, 2)) << "beyond the items";
        EXPECT_EQ(selectedListItem(d, 1021), -1);
        selectListItem(d, 1021, 0);
        EXPECT_FALSE(selectListItem(d, 1021, -1));
        EXPECT_EQ(selectedListItem(d, 1021), -1);
        selectItem(d, 1021, 0);
        endDialog(d, 0);
    });
    auto m = messages();
    ASSERT_EQ(m.size(), 2u) << "a procedure's own selection sends nothing";
    EXPECT_EQ(m[1].message, DialogSelectionChange);
}

// Reads are cut to the buffer and never write past it.
TEST_F(DialogModel, TextsAreReadWithinTheBufferGiven) {
    run(107, [](HWND d) {
        std::u16string sixty(60, u'x');
        ASSERT_TRUE(typeText(d, 1019, sixty));
        // Larger than the sizes passed below and filled with '#', so a write beyond the given size
        // would show.
        char16_t buffer[52];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        // A size of 49 leaves room for 48 of the 60 characters and the terminator at index 48, so
        // index 49 must still hold '#'.
        EXPECT_EQ(getControlText(d, 1019, buffer, 49), 48);
        EXPECT_EQ(std::u16string(buffer), std::u16string(48, u'x'));
        EXPECT_EQ(buffer[49], u'#');

        addListItem(d, 1021, u"abcdefgh");
        // Filled again because the read before left its text here. A size of 5 then gives "abcd"
        // and a terminator at index 4.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(getListItemText(d, 1021, 0, buffer, 5), 4);
        EXPECT_EQ(std::u16string(buffer), u"abcd");
        EXPECT_EQ(buffer[5], u'#');
        // Item 1 does not exist: the result is -1, not 0, and the buffer is emptied so that the
        // old text cannot be taken for the item's.
        EXPECT_EQ(getListItemText(d, 1021, 1, buffer, 5), -1);
        EXPECT_EQ(buffer[0], u'\0');
        EXPECT_EQ(getControlText(d, 1019, buffer, 0), 0);

        EXPECT_TRUE(isPasswordField(d, 1020));
        EXPECT_FALSE(isPasswordField(d, 1019));
        EXPECT_FALSE(typeText(d, 1037, u"no")) << "a button takes no typing";
        endDialog(d, 0);
    });
    EXPECT_EQ(messages().size(), 1u) << "typing sends nothing";
}

TEST_F(DialogModel, TitleBarButtonsExistOnlyWhenTheShellGaveThem) {
    run(103, [](HWND d) {
        EXPECT_FALSE(pressDone(d));
        EXPECT_FALSE(pressCancel(d));
        initDialogShell(d, ShellDoneButton | ShellFullScreen | ShellInputPanelDown | ShellEmptyMenu);
        // The four flags given above combine to 0x2D, which does not include a cancel button, so
        // pressCancel still fails.
        EXPECT_EQ(dialogShellFlags(d), 0x2Du);
        EXPECT_FALSE(pressCancel(d));
        EXPECT_TRUE(pressDone(d));
        // A second call changes the buttons of a dialog that is already running: the cancel press
        // refused before is now accepted.
        initDialogShell(d, 0xAC);
        EXPECT_TRUE(pressCancel(d));
        endDialog(d, 0);
    });
    auto m = messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1].control, IDOK);
    EXPECT_EQ(m[2].control, IDCANCEL);
}

TEST_F(DialogModel, EndDialogWorksOnceAndOnlyOnAnOpenDialog) {
    EXPECT_FALSE(endDialog(nullptr, 1));
    // A made-up handle that belongs to no dialog must be refused like null, without being followed
    // as a pointer.
    EXPECT_FALSE(endDialog(reinterpret_cast<HWND>(0x12345), 1));
    HWND window = nullptr;
    int result = run(102, [&](HWND d) {
        window = d;
        EXPECT_TRUE(endDialog(d, 7));
        // The first result stands: 7 is returned and recorded, 8 is dropped. A dialog told to end
        // also refuses clicks, even though its handler is still running.
        EXPECT_FALSE(endDialog(d, 8)) << "already told to end";
        EXPECT_FALSE(clickControl(d, 1008));
    });
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(endDialog(window, 9));
    ASSERT_EQ(endedDialogs().size(), 1u);
    EXPECT_EQ(endedDialogs()[0].result, 7);
}

TEST_F(DialogModel, AnotherThreadEndsTheDialogAndQueuesActionsForItsThread) {
    std::thread::id dialogThread;
    // Declared outside the handler because the handler returns while the thread is still running;
    // a joinable std::thread destroyed there would terminate the program.
    std::thread other;
    int result = run(102, [&](HWND d) {
        dialogThread = std::this_thread::get_id();
        other = std::thread([d] {
            clickControl(d, 1011);
            // Waits for DialogInit and the click to be recorded before ending, or the dialog could
            // end with the click still queued. The handler has returned by itself, which leaves
            // the dialog's thread free to process it.
            waitForDialog(d, [] { return messages().size() >= 2; });
            endDialog(d, 5);
        });
    });
    other.join();
    EXPECT_EQ(result, 5);
    auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].control, 1011);
    EXPECT_EQ(m[1].thread, dialogThread) << "procedures run on the dialog's thread only";
}

TEST_F(DialogModel, ADialogWithoutAHandlerIsClosedAtOnce) {
    attachHeadlessDriver(driver);
    // The driver is attached but has no handler for 102. The 16 shows that the procedure was sent
    // DialogClose and ended the dialog itself.
    EXPECT_EQ(runDialog(102, nullptr, recordingProc), 16);
    EXPECT_EQ(messages().back().message, DialogClose);
}

// A worker that keeps changing controls while the dialog ends and after:
// every call is safe and, once the dialog has gone, does nothing.
TEST_F(DialogModel, CallsOnAnEndedDialogAreSafeAndDoNothing) {
    std::atomic<bool> stop{false};
    std::atomic<HWND> window{nullptr};
    std::thread worker([&] {
        char16_t buffer[50];
        while (!stop) {
            HWND d = window;
            // Spins until the handler has published the dialog's handle.
            if (!d) continue;
            setControlText(d, -1, u"texto");
            showControl(d, 1010, true);
            addListItem(d, 1007, u"GPS");
            getListItemText(d, 1007, 0, buffer, 50);
            enableControl(d, 1008, false);
            repaintDialog(d);
        }
    });
    int result = run(102, [&](HWND d) {
        window = d;
        // The count grows through the worker's addListItem alone, so passing 100 proves that the
        // worker is busy on this dialog when it ends.
        waitForDialog(d, [&] { return listItemCount(d, 1007) > 100; });
        endDialog(d, 3);
    });
    EXPECT_EQ(result, 3);
    HWND ended = window;
    // The worker is still calling with the same handle during these checks. They are EXPECT and
    // not ASSERT, since an early return would skip the join and destroy a running thread.
    EXPECT_FALSE(setControlText(ended, 1007, u"x"));
    EXPECT_FALSE(showControl(ended, 1010, true));
    EXPECT_EQ(addListItem(ended, 1007, u"x"), -1);
    EXPECT_EQ(listItemCount(ended, 1007), -1);
    // Starts with text in it, so the null at index 0 proves that a failed read empties the buffer.
    char16_t buffer[4] = {u'a', u'b', u'c', 0};
    EXPECT_EQ(getControlText(ended, 1007, buffer, 4), 0);
    EXPECT_EQ(buffer[0], u'\0');
    stop = true;
    worker.join();
}

TEST_F(DialogModel, MessageBoxesAreShownToTheDriverAndAnswered) {
    driver.onMessageBox = [](const MessageBoxRecord& box) {
        // Answers by caption, so the two boxes below get different answers from one handler.
        return box.caption == u"Borrar" ? IDYES : IDOK;
    };
    int answers[3] = {};
    run(108, [&](HWND d) {
        answers[0] = showMessageBox(d, u"Base asignada correctamente.", u"BASE", MessageBoxOk);
        answers[1] = showMessageBox(d, u"¿Borrar?", u"Borrar", MessageBoxYesNo);
        endDialog(d, 0);
    });
    EXPECT_EQ(answers[0], IDOK);
    EXPECT_EQ(answers[1], IDYES);
    auto boxes = shownMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"Base asignada correctamente.");
    EXPECT_EQ(boxes[0].caption, u"BASE");
    EXPECT_EQ(boxes[1].buttons, MessageBoxYesNo);

    // Without a handler the yes/no box falls back to IDNO, so an unanswered question cannot
    // confirm a deletion.
    driver.onMessageBox = nullptr;
    run(108, [&](HWND d) {
        answers[2] = showMessageBox(d, u"¿Borrar?", u"Borrar", MessageBoxYesNo);
        endDialog(d, 0);
    });
    EXPECT_EQ(answers[2], IDNO) << "a question is not answered yes by default";
}

TEST_F(DialogModel, TheDriverLogsWhatChangedOnScreen) {
    run(102, [](HWND d) {
        showControl(d, 1010, true);
        showControl(d, 1010, true);  // no change
        setControlText(d, 1008, u"Buscando");
        endDialog(d, 0);
    });
    auto changes = controlChanges();
    // The second showControl asks for the state already there and adds no entry, leaving one for
    // the showing and one for the text.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].control, 1010);
    EXPECT_TRUE(changes[0].shown);
    EXPECT_EQ(changes[1].text, u"Buscando");
}

// Attaches no driver, so dialogs and message boxes take the path used when nobody can answer them.
class WithoutFrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        received.clear();
        endOnClose = true;
        setenv("GNSSLINK_UI", "headless", 1);
    }
    void TearDown() override {
        unsetenv("GNSSLINK_UI");
        endOnClose = true;
    }
};

TEST_F(WithoutFrontEnd, ADialogEndsAtOnceAsIfClosedAndSaysSo) {
    testing::internal::CaptureStderr();
    int result = runDialog(103, nullptr, recordingProc);
    std::string said = testing::internal::GetCapturedStderr();
    // The 16 comes from recordingProc answering DialogClose, so the procedure had its chance to
    // end the dialog in its own way.
    EXPECT_EQ(result, 16);
    auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].message, DialogInit);
    EXPECT_EQ(m[1].message, DialogClose);
    EXPECT_NE(said.find("dialog 103 is closed at once"), std::string::npos) << said;
}

TEST_F(WithoutFrontEnd, ADialogThatIgnoresCloseIsCancelled) {
    // The procedure now receives DialogClose and does nothing; runDialog must still return, with
    // IDCANCEL, instead of waiting for ever.
    endOnClose = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(runDialog(102, nullptr, recordingProc), IDCANCEL);
    // Ends the capture; the text itself is not checked here.
    testing::internal::GetCapturedStderr();
}

TEST_F(WithoutFrontEnd, MessageBoxesGoToStandardError) {
    testing::internal::CaptureStderr();
    // There is no owner dialog and no one to ask: a plain box counts as acknowledged, a question
    // as answered no.
    EXPECT_EQ(showMessageBox(nullptr, u"Fallo en la configuracion", u"ERROR", MessageBoxOk), IDOK);
    EXPECT_EQ(showMessageBox(nullptr, u"¿Seguro?", u"Borrar", MessageBoxYesNo), IDNO);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("ERROR: Fallo en la configuracion"), std::string::npos) << said;
    EXPECT_NE(said.find("Borrar: ¿Seguro?"), std::string::npos) << said;
}

}  // namespace
