// SPDX-License-Identifier: BSD-2-Clause
// The NTRIP settings dialog (107), the server list (108) and the server
// editor (109), driven headless on a scratch storage card: the caster table
// added to, edited and deleted from, the limits of the edit fields, the
// current selection chosen and saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/scratch_card.h"
#include "fakes/scratch_key.h"
#include "links/link_table.h"
#include "links/test_support.h"
#include "platform/clock.h"
#include "platform/test_support.h"
#include "platform/ui/headless_driver.h"
#include "settings/ntrip_dialogs.h"
#include "settings/ntrip_settings.h"

namespace {

// Path inside the scratch card. Whether it exists tells the tests if a dialog saved or only
// changed the model in memory.
const std::string kSettingsFile = "Program Files/VarnelGPS/ntripcfg.txt";

// Cuts the text to the field's size and always terminates it. The bytes go in as given, so
// accented text has to be in the code page already.
void setText(char* field, const std::string& text) {
    std::snprintf(field, kSettingsValueBytes, "%s", text.c_str());
}

// Appends behind the last used slot without looking at the table's size, so a caller adds at most
// kMaxServers entries after a reset.
void addServer(const std::string& name, const std::string& ip, const std::string& port) {
    ServerEntry& s = ntripSettings.servers[ntripSettings.serverCount++];
    setText(s.name, name);
    setText(s.ip, ip);
    setText(s.port, port);
}

// The other fields are made up from the name or fixed, as the tests look only at operator names:
// "Movi" gets the server "apn.Movi".
void addOperator(const std::string& name) {
    OperatorEntry& op = ntripSettings.operators[ntripSettings.operatorCount++];
    setText(op.name, name);
    setText(op.server, "apn." + name);
    setText(op.user, "u");
    setText(op.password, "p");
}

// Builds the expected list inside a function call, whose parentheses keep the commas of the braces
// within one macro argument.
std::vector<std::u16string> names(std::initializer_list<const char16_t*> list) {
    return std::vector<std::u16string>(list.begin(), list.end());
}

// Reads the model in memory, in slot order. To check what was saved, call reloadFromFile first.
std::vector<std::string> storedServerNames() {
    std::vector<std::string> out;
    for (int slot = 0; slot < ntripSettings.serverCount; ++slot)
        out.push_back(ntripSettings.servers[slot].name);
    return out;
}

// Runs the dialogs without a screen. A test fills ntripSettings, hands over a callback for each
// dialog template it expects, and runs the outer dialog; the callback then plays the user while
// the dialog is open. What was stored is checked afterwards, in the model or in the file.
class NtripSettingsDialogs : public ::testing::Test {
  protected:
    // The model, the link table and editedServer are globals that outlive a test, so each is put
    // back before the next one. The folder is made but no settings file, so a file found later was
    // written by the test.
    void SetUp() override {
        useVirtualClock(0);
        resetLinkTable();
        resetNtripSettings();
        editedServer = -1;
        card.makeFolder("Program Files/VarnelGPS");
    }
    // The driver is detached here because TearDown runs before the fixture's members are
    // destroyed; later it would leave the platform pointing at a dead driver.
    void TearDown() override {
        detachHeadlessDriver();
        resetNtripSettings();
        resetLinkTable();
        useRealClock();
    }

    // Callbacks have to be in the driver before this call, since the dialog runs to its end inside
    // it. The value returned is the dialog's result.
    int run(int templateId, NtripDialogSlot slot, DialogProc proc) {
        attachHeadlessDriver(driver);
        return runNtripDialog(templateId, slot, proc);
    }
    // The editor's callback runs nested, when the list's callback clicks add or edit. Without one,
    // the driver's entry for 109 is left as it was.
    int runServerList(std::function<void(HWND)> list, std::function<void(HWND)> editor = nullptr) {
        driver.onDialog[108] = std::move(list);
        if (editor) driver.onDialog[109] = std::move(editor);
        return run(108, ServerListDialog, serverListDialogProc);
    }
    // A test that opens the server list from here puts its own callback for 108 into the driver
    // first.
    int runSettings(std::function<void(HWND)> settings) {
        driver.onDialog[107] = std::move(settings);
        return run(107, NtripSettingsDialog, ntripSettingsDialogProc);
    }
    // The three fields of the editor typed and "Aceptar" pressed.
    static std::function<void(HWND)> typeServer(std::u16string name, std::u16string ip,
                                                std::u16string port) {
        // Captures by copy: the function runs after typeServer has returned and its parameters are
        // gone.
        return [=](HWND d) {
            EXPECT_EQ(ntripDialogWindows[ServerEditorDialog].load(), d);
            EXPECT_TRUE(typeText(d, kServerNameField, name));
            EXPECT_TRUE(typeText(d, kServerHostField, ip));
            EXPECT_TRUE(typeText(d, kServerPortField, port));
            EXPECT_TRUE(clickControl(d, kServerAcceptButton));
        };
    }
    // The model loaded back from the file that was saved.
    void reloadFromFile() {
        // The reset comes first, so that anything found in the model afterwards can only have come
        // from the file.
        resetNtripSettings();
        ntripSettings.settingsLoaded = loadNtripSettings();
        ASSERT_EQ(ntripSettings.settingsLoaded, 1);
    }

    ScratchCard card;
    // The key that passwords are sealed with in the file. Tests switch it to make a save fail or
    // to leave a saved password unreadable.
    ScratchKeyFile key;
    HeadlessDriver driver;
};

// ---- server list and editor ----

TEST_F(NtripSettingsDialogs, AddingToAnEmptyTableTakesSlotZeroAndOkSavesIt) {
    int result = runServerList(
        [](HWND d) {
            EXPECT_EQ(ntripDialogWindows[ServerListDialog].load(), d);
            EXPECT_TRUE(dialogShellFlags(d) & ShellDoneButton) << "OK is the only way to save";
            EXPECT_TRUE(listItems(d, kServerList).empty());
            EXPECT_TRUE(clickControl(d, kAddServerButton));
            // The click returns only when the editor has ended, so its window slot is already
            // empty and the list already shows the new row.
            EXPECT_EQ(ntripDialogWindows[ServerEditorDialog].load(), nullptr)
                << "emptied when it ended";
            EXPECT_EQ(listItems(d, kServerList), names({u"Caster Ñ"}));
            EXPECT_TRUE(pressDone(d));
        },
        typeServer(u"Caster Ñ", u"caster.example.es", u"2101"));
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(ntripDialogWindows[ServerListDialog].load(), nullptr);
    ASSERT_EQ(ntripSettings.serverCount, 1);
    // The model keeps one byte per character in the code page: the Ñ typed as UTF-16 is stored as
    // 0xD1, and the file gives the same byte back.
    EXPECT_STREQ(ntripSettings.servers[0].name, "Caster \xD1");
    EXPECT_STREQ(ntripSettings.servers[0].ip, "caster.example.es");
    EXPECT_STREQ(ntripSettings.servers[0].port, "2101");
    reloadFromFile();
    ASSERT_EQ(ntripSettings.serverCount, 1);
    EXPECT_STREQ(ntripSettings.servers[0].name, "Caster \xD1");
    EXPECT_STREQ(ntripSettings.servers[0].port, "2101");
}

// Covers the way from the list's selection to the editor and back: the chosen slot fills the
// fields, accepting writes to the same slot, and the list shows the new name in the same row.
// Closing the list keeps the change in memory only.
TEST_F(NtripSettingsDialogs, TheEditorOpensWithTheSelectedServerAndStoresItsChanges) {
    addServer("Uno", "1.1.1.1", "2101");
    addServer("Dos", "2.2.2.2", "2102");
    addServer("Tres", "3.3.3.3", "2103");
    runServerList(
        [](HWND d) {
            // The click itself works, as the button is there; that nothing opened shows in the
            // list of opened dialogs, which still holds only 108.
            EXPECT_TRUE(clickControl(d, kEditServerButton)) << "without a selection nothing opens";
            EXPECT_EQ(openedDialogs(), std::vector<int>{108});
            EXPECT_TRUE(selectItem(d, kServerList, 1));
            EXPECT_TRUE(clickControl(d, kEditServerButton));
            EXPECT_EQ(listItems(d, kServerList), names({u"Uno", u"Nuevo", u"Tres"}));
            closeWindow(d);
        },
        [](HWND d) {
            EXPECT_EQ(dialogShellFlags(d), kNtripShellFlags);
            EXPECT_EQ(controlText(d, kServerNameField), u"Dos");
            EXPECT_EQ(controlText(d, kServerHostField), u"2.2.2.2");
            EXPECT_EQ(controlText(d, kServerPortField), u"2102");
            typeText(d, kServerNameField, u"Nuevo");
            typeText(d, kServerPortField, u"");  // empty texts are stored as they are
            clickControl(d, kServerAcceptButton);
        });
    EXPECT_EQ(storedServerNames(), (std::vector<std::string>{"Uno", "Nuevo", "Tres"}));
    EXPECT_STREQ(ntripSettings.servers[1].ip, "2.2.2.2");
    EXPECT_STREQ(ntripSettings.servers[1].port, "");
    EXPECT_FALSE(card.exists(kSettingsFile)) << "closed without OK: nothing saved";
}

TEST_F(NtripSettingsDialogs, AFullTableTakesNeitherANewServerNorChanges) {
    // Fills the ten slots with S0 to S9, so there is no free one for a new server.
    for (int i = 0; i < kMaxServers; ++i) addServer("S" + std::to_string(i), "h", "1");
    int editorRuns = 0;
    runServerList(
        [](HWND d) {
            EXPECT_TRUE(clickControl(d, kAddServerButton));
            EXPECT_EQ(listItems(d, kServerList).size(), 10u);
            EXPECT_TRUE(selectItem(d, kServerList, 4));
            EXPECT_TRUE(clickControl(d, kEditServerButton));
            closeWindow(d);
        },
        [&](HWND d) {
            // The editor opens both times even though the table is full: first empty for the add,
            // then with S4 for the edit. Accepting closes it, and the table stays as it was.
            ++editorRuns;
            EXPECT_EQ(controlText(d, kServerNameField), editorRuns == 1 ? u"" : u"S4");
            typeText(d, kServerNameField, u"Otro");
            clickControl(d, kServerAcceptButton);
            EXPECT_FALSE(dialogOpen(d));
        });
    EXPECT_EQ(editorRuns, 2);
    EXPECT_EQ(ntripSettings.serverCount, 10);
    EXPECT_STREQ(ntripSettings.servers[4].name, "S4");
    for (int i = 0; i < kMaxServers; ++i) EXPECT_STRNE(ntripSettings.servers[i].name, "Otro");
}

// One text typed into name, host and port alike, and the code page bytes that each of the three
// must then hold.
struct EditorCase {
    const char* what;
    std::u16string typed;
    std::string stored;
};

class EditorFields : public NtripSettingsDialogs,
                     public ::testing::WithParamInterface<EditorCase> {};

// Whatever is typed, each field keeps at most 48 characters and its value
// never runs past its buffer.
TEST_P(EditorFields, AreStoredWithinTheirLimits) {
    const EditorCase& c = GetParam();
    // The list is closed without OK, because the limits apply when the editor stores its fields,
    // before any saving.
    runServerList(
        [](HWND d) {
            clickControl(d, kAddServerButton);
            closeWindow(d);
        },
        typeServer(c.typed, c.typed, c.typed));
    ASSERT_EQ(ntripSettings.serverCount, 1);
    EXPECT_EQ(std::string(ntripSettings.servers[0].name), c.stored);
    EXPECT_EQ(std::string(ntripSettings.servers[0].ip), c.stored);
    EXPECT_EQ(std::string(ntripSettings.servers[0].port), c.stored);
}

// The limit counts UTF-16 units before the conversion, so 48 units can become fewer bytes. A whole
// pair outside the code page turns into one question mark, and so does the half pair left when the
// limit cuts it: 47 letters and one mark. The expected "Señal" is split after \xF1 because the
// following "a" would otherwise be read as part of the hexadecimal escape.
INSTANTIATE_TEST_SUITE_P(
    NtripSettingsDialogs, EditorFields,
    ::testing::Values(EditorCase{"SixtyCharactersKeepTheirFirst48", std::u16string(60, u'a'),
                                 std::string(48, 'a')},
                      EditorCase{"FortyEightCharactersAreKeptWhole",
                                 std::u16string(47, u'b') + u"é", std::string(47, 'b') + "\xE9"},
                      EditorCase{"AccentsBecomeTheCodePage", u"Señal €",
                                 "Se\xF1"
                                 "al \x80"},
                      EditorCase{"CharactersOutsideTheCodePageBecomeQuestionMarks", u"日本", "??"},
                      // 30 pairs are 60 units; the first 48 units are 24 characters.
                      EditorCase{"SurrogatePairsCountAsTwoUnits",
                                 [] {
                                     std::u16string s;
                                     for (int i = 0; i < 30; ++i) s += u"\U0001F600";
                                     return s;
                                 }(),
                                 std::string(24, '?')},
                      // The limit falls between the two units of a pair.
                      EditorCase{"APairCutByTheLimit", std::u16string(47, u'x') + u"\U0001F600",
                                 std::string(47, 'x') + "?"},
                      EditorCase{"QuotesAndControlCharactersAreStoredAsTyped", u"a\"b\r\n\tc",
                                 "a\"b\r\n\tc"},
                      EditorCase{"AnEmptyField", u"", ""}),
    [](const auto& info) { return std::string(info.param.what); });

// Each way of leaving is tried on an existing server and on a new one, since both go through the
// same editor: neither may change "Uno" or add a row.
TEST_F(NtripSettingsDialogs, TheEditorsCancelsStoreNothing) {
    addServer("Uno", "1.1.1.1", "2101");
    std::vector<int> results;
    for (int way = 0; way < 3; ++way) {
        // A new driver for each way, so that no callback of the round before remains.
        driver = {};
        runServerList(
            [&](HWND d) {
                selectItem(d, kServerList, 0);
                clickControl(d, kEditServerButton);
                clickControl(d, kAddServerButton);
                closeWindow(d);
            },
            [way](HWND d) {
                typeText(d, kServerNameField, u"Cambiado");
                if (way == 0) clickControl(d, kServerCancelButton);
                if (way == 1) pressCancel(d);
                if (way == 2) closeWindow(d);
            });
        // Keeps only the editor's cancels: the list is always closed by its window, and the third
        // way ends the editor with that same result, so both are filtered out. Two openings in
        // each of the first two ways leave four values, 1002 from the button and IDCANCEL from
        // pressCancel.
        for (const EndedDialog& e : endedDialogs())
            if (e.dialog != nullptr && e.result != kNtripWindowClosedResult)
                results.push_back(e.result);
    }
    EXPECT_EQ(results, (std::vector<int>{1002, 1002, IDCANCEL, IDCANCEL}));
    EXPECT_EQ(storedServerNames(), std::vector<std::string>{"Uno"});
}

// A table of the first servers of Uno, Dos and Tres, the row selected and the answer given to the
// question. The names in listed must be found in the list, in memory and in the saved file; asked
// tells whether the question appears at all.
struct DeleteCase {
    const char* what;
    int servers;
    int row;  // -1: none selected
    int answer;
    std::vector<std::u16string> listed;
    bool asked;
};

class DeleteServer : public NtripSettingsDialogs,
                     public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteServer, AsksAndMovesTheLaterServersUp) {
    const DeleteCase& c = GetParam();
    const char* all[] = {"Uno", "Dos", "Tres"};
    // Each host is made from the name, "hUno" for "Uno", so that a moved entry can be told from
    // one where only the name moved.
    for (int i = 0; i < c.servers; ++i) addServer(all[i], std::string("h") + all[i], "21");
    // Has to be set before the list runs, because the question comes up inside the click on
    // delete, and its return value is the user's answer.
    driver.onMessageBox = [&](const MessageBoxRecord& box) {
        EXPECT_EQ(box.text, u"¿Esta seguro que desea borrar el sevidor?");
        EXPECT_EQ(box.caption, u"Borrar");
        EXPECT_EQ(box.buttons, MessageBoxYesNo);
        return c.answer;
    };
    // Remembers the list's window to compare it with the owner of the message box. By then the
    // dialog is closed, so it serves only as a value.
    HWND list = nullptr;
    runServerList([&](HWND d) {
        list = d;
        if (c.row >= 0) {
            EXPECT_TRUE(selectItem(d, kServerList, c.row));
        }
        EXPECT_TRUE(clickControl(d, kDeleteServerButton));
        // The list is already up to date when the click returns, before OK saves anything.
        EXPECT_EQ(listItems(d, kServerList), c.listed);
        pressDone(d);
    });
    auto boxes = shownMessageBoxes();
    ASSERT_EQ(boxes.size(), c.asked ? 1u : 0u);
    if (c.asked) {
        EXPECT_EQ(boxes[0].owner, list);
    }
    EXPECT_EQ(ntripSettings.serverCount, static_cast<int>(c.listed.size()));
    // OK writes the file in all the cases, even when nothing was deleted, so there is always one
    // to load.
    reloadFromFile();
    std::vector<std::u16string> saved;
    // Widening byte by byte is enough here because the names are plain ASCII.
    for (const std::string& n : storedServerNames()) saved.emplace_back(n.begin(), n.end());
    EXPECT_EQ(saved, c.listed);
    // True only for the middle of three: slot 1 held Dos and must now hold all of Tres, its host
    // included.
    if (c.listed.size() == 2 && c.row == 1) {
        EXPECT_STREQ(ntripSettings.servers[1].ip, "hTres");
    }
}

// The first, middle and last places matter for the moving up: the last has nothing behind it, and
// deleting the only one must leave a file that loads with no servers.
INSTANTIATE_TEST_SUITE_P(
    NtripSettingsDialogs, DeleteServer,
    ::testing::Values(DeleteCase{"TheMiddleOfThree", 3, 1, IDYES, names({u"Uno", u"Tres"}), true},
                      DeleteCase{"TheLastOfThree", 3, 2, IDYES, names({u"Uno", u"Dos"}), true},
                      DeleteCase{"TheOnlyOne", 1, 0, IDYES, {}, true},
                      DeleteCase{"AnsweringNo", 3, 0, IDNO, names({u"Uno", u"Dos", u"Tres"}), true},
                      DeleteCase{"NothingSelected", 3, -1, IDYES, names({u"Uno", u"Dos", u"Tres"}),
                                 false}),
    [](const auto& info) { return std::string(info.param.what); });

// The editor's accept changes the model at once, while the file waits for the list's OK. Closing
// by the window gives its own result instead of IDOK.
TEST_F(NtripSettingsDialogs, AServerAddedAndTheListClosedIsInMemoryButNotInTheFile) {
    int result = runServerList(
        [](HWND d) {
            clickControl(d, kAddServerButton);
            closeWindow(d);
        },
        typeServer(u"Nuevo", u"h", u"1"));
    EXPECT_EQ(result, kNtripWindowClosedResult);
    EXPECT_EQ(storedServerNames(), std::vector<std::string>{"Nuevo"});
    EXPECT_FALSE(card.exists(kSettingsFile));
}

// ---- settings dialog ----

// A model as the main dialog leaves it after reading a file with a current
// selection.
void loadedModel(const char* currentServer, const char* currentOperator, const char* auth) {
    // Three servers and two operators, so that the number 2 names a server but no operator. The
    // entries are appended, so a test that calls this again resets the model first.
    addServer("Uno", "1.1.1.1", "2101");
    addServer("Dos", "2.2.2.2", "2102");
    addServer("Tres", "3.3.3.3", "2103");
    addOperator("Movi");
    addOperator("Voda");
    // The current numbers are slot numbers from zero, kept as text: "2" is Tres and "1" is Voda.
    ntripSettings.hasCurrent = 1;
    setText(ntripSettings.currentServer, currentServer);
    setText(ntripSettings.currentOperator, currentOperator);
    setText(ntripSettings.auth, auth);
    setText(ntripSettings.user, "jose");
    setText(ntripSettings.password, "s3creto");
    // Without this flag the settings dialog ignores the model and opens empty.
    ntripSettings.settingsLoaded = 1;
}

TEST_F(NtripSettingsDialogs, TheCurrentSelectionIsShownWithThePasswordMasked) {
    for (const char* auth : {"yes", "no"}) {
        // Needed in each round, as loadedModel adds to the tables and would list the servers
        // twice.
        resetNtripSettings();
        loadedModel("2", "1", auth);
        runSettings([&](HWND d) {
            EXPECT_EQ(dialogShellFlags(d), kNtripShellFlags);
            EXPECT_EQ(ntripDialogWindows[NtripSettingsDialog].load(), d);
            EXPECT_EQ(controlText(d, kNtripUserField), u"jose");
            EXPECT_FALSE(isPasswordField(d, kNtripUserField));
            // The mask concerns only what is drawn: the control's text is still the real password,
            // which accepting reads back.
            EXPECT_TRUE(isPasswordField(d, kNtripPasswordField));
            EXPECT_EQ(controlText(d, kNtripPasswordField), u"s3creto");
            EXPECT_EQ(isChecked(d, kAuthCheckBox), std::string(auth) == "yes") << auth;
            EXPECT_EQ(listItems(d, kSettingsServerCombo), names({u"Uno", u"Dos", u"Tres"}));
            EXPECT_EQ(selectedListItem(d, kSettingsServerCombo), 2);
            EXPECT_EQ(listItems(d, kOperatorCombo), names({u"Movi", u"Voda"}));
            EXPECT_EQ(selectedListItem(d, kOperatorCombo), 1);
            closeWindow(d);
        });
    }
    // The slot must not keep the window of a dialog that has ended.
    EXPECT_EQ(ntripDialogWindows[NtripSettingsDialog].load(), nullptr);
}

// The reset model has no current section and no current numbers, yet both lists open on row 0.
// Accepting without touching them would therefore store "0".
TEST_F(NtripSettingsDialogs, WithoutACurrentSectionTheListsSelectTheirFirstItems) {
    addServer("Uno", "1.1.1.1", "2101");
    addOperator("Movi");
    ntripSettings.settingsLoaded = 1;
    runSettings([](HWND d) {
        EXPECT_EQ(selectedListItem(d, kSettingsServerCombo), 0);
        EXPECT_EQ(selectedListItem(d, kOperatorCombo), 0);
        EXPECT_EQ(controlText(d, kNtripUserField), u"");
        EXPECT_EQ(controlText(d, kNtripPasswordField), u"");
        EXPECT_FALSE(isChecked(d, kAuthCheckBox));
        closeWindow(d);
    });
}

// The text is used as both the server's and the operator's number; selected is the row expected in
// the server list, -1 for none.
struct CurrentNumberCase {
    const char* what;
    const char* current;
    int selected;
};

class CurrentNumber : public NtripSettingsDialogs,
                      public ::testing::WithParamInterface<CurrentNumberCase> {};

// The numbers are read as the platform's decimal conversion does; one that
// names no item selects nothing, and nothing outside the tables is read.
TEST_P(CurrentNumber, SelectsTheItemItNames) {
    loadedModel(GetParam().current, GetParam().current, "no");
    runSettings([](HWND d) {
        EXPECT_EQ(selectedListItem(d, kSettingsServerCombo), GetParam().selected);
        // There are only two operators, so a row above 1 exists for servers alone: "2x" selects
        // Tres but no operator.
        EXPECT_EQ(selectedListItem(d, kOperatorCombo),
                  GetParam().selected > 1 ? -1 : GetParam().selected);
        closeWindow(d);
    });
}

// Text without digits reads as 0 and so selects the first item, while "-1" selects none. Numbers
// too large for an int must end as no selection too, and not wrap round to a valid row.
INSTANTIATE_TEST_SUITE_P(
    NtripSettingsDialogs, CurrentNumber,
    ::testing::Values(CurrentNumberCase{"MinusOne", "-1", -1}, CurrentNumberCase{"Empty", "", 0},
                      CurrentNumberCase{"LeadingBlanksAndSign", "  +1", 1},
                      CurrentNumberCase{"TrailingText", "2x", 2},
                      CurrentNumberCase{"Letters", "abc", 0},
                      CurrentNumberCase{"BeyondTheTable", "12", -1},
                      CurrentNumberCase{"Huge", "99999999999999999999", -1},
                      CurrentNumberCase{"HugeNegative", "-99999999999999999999", -1}),
    [](const auto& info) { return std::string(info.param.what); });

// The model is filled on purpose, to show that the flag and not the contents decides what the
// dialog displays. Accepting then stores what is on screen: empty texts, "no", and "-1" for each
// list without a selection.
TEST_F(NtripSettingsDialogs, TheSettingsDialogOpensEmptyWhenTheFileWasNotRead) {
    loadedModel("1", "1", "yes");
    ntripSettings.settingsLoaded = 0;
    runSettings([](HWND d) {
        EXPECT_TRUE(listItems(d, kSettingsServerCombo).empty());
        EXPECT_TRUE(listItems(d, kOperatorCombo).empty());
        EXPECT_EQ(controlText(d, kNtripUserField), u"");
        EXPECT_FALSE(isChecked(d, kAuthCheckBox));
        EXPECT_TRUE(clickControl(d, kSettingsAcceptButton));
    });
    EXPECT_STREQ(ntripSettings.user, "");
    EXPECT_STREQ(ntripSettings.password, "");
    EXPECT_STREQ(ntripSettings.auth, "no");
    EXPECT_STREQ(ntripSettings.currentServer, "-1");
    EXPECT_STREQ(ntripSettings.currentOperator, "-1");
    EXPECT_TRUE(card.exists(kSettingsFile));
}

// Follows the values from the controls to the model and on to the file. The user name also meets
// the limit, 60 characters typed and 48 kept, and the password has an accent, so the conversion
// and the sealing are both tested.
TEST_F(NtripSettingsDialogs, AceptarStoresTheChoicesAndSavesThem) {
    loadedModel("0", "0", "no");
    int result = runSettings([](HWND d) {
        EXPECT_TRUE(selectItem(d, kSettingsServerCombo, 2));
        EXPECT_TRUE(selectItem(d, kOperatorCombo, 1));
        EXPECT_TRUE(typeText(d, kNtripUserField, std::u16string(60, u'u')));
        EXPECT_TRUE(typeText(d, kNtripPasswordField, u"otra clave ñ"));
        EXPECT_TRUE(clickControl(d, kAuthCheckBox));
        EXPECT_TRUE(clickControl(d, kSettingsAcceptButton));
        EXPECT_FALSE(dialogOpen(d));
    });
    // Accepting ends the dialog with 0, unlike the 1002 of its cancel button.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(ntripSettings.user), std::string(48, 'u'));
    EXPECT_STREQ(ntripSettings.password, "otra clave \xF1");
    EXPECT_STREQ(ntripSettings.auth, "yes");
    EXPECT_STREQ(ntripSettings.currentServer, "2");
    EXPECT_STREQ(ntripSettings.currentOperator, "1");
    // The search leaves out the accented end of the password, so it looks for plain ASCII and does
    // not depend on how the file encodes the ñ.
    EXPECT_EQ(card.readFile(kSettingsFile).find("otra clave"), std::string::npos)
        << "the password is saved in protected form";
    reloadFromFile();
    EXPECT_EQ(ntripSettings.hasCurrent, 1);
    EXPECT_EQ(std::string(ntripSettings.user), std::string(48, 'u'));
    EXPECT_STREQ(ntripSettings.password, "otra clave \xF1");
    EXPECT_STREQ(ntripSettings.auth, "yes");
    EXPECT_STREQ(ntripSettings.currentServer, "2");
    EXPECT_STREQ(ntripSettings.currentOperator, "1");
}

// A new password that cannot be protected is not saved: the old file stays
// whole, the user is told, and the change lasts for the session.
TEST_F(NtripSettingsDialogs, AceptarWhoseSaveFailsSaysSoInAMessageBox) {
    loadedModel("0", "0", "no");
    // A good save comes first, while the key still works: it gives the old file that the failed
    // save must leave untouched.
    ASSERT_EQ(saveNtripSettings(), 1);
    const std::string old = card.readFile(kSettingsFile);
    // The key is spoilt only after that save, by writing text that is no key into the file in use.
    // Typing a new password then forces a sealing that cannot be done.
    key.useKeyFile("short.key");
    std::ofstream(key.path()) << "not a key";
    std::vector<MessageBoxRecord> boxes;
    driver.onMessageBox = [&](const MessageBoxRecord& box) {
        boxes.push_back(box);
        return IDOK;
    };
    runSettings([](HWND d) {
        EXPECT_TRUE(typeText(d, kNtripPasswordField, u"nueva clave"));
        EXPECT_TRUE(clickControl(d, kSettingsAcceptButton));
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"ERROR");
    // Only the start of the message is looked for, so the box may say more.
    EXPECT_NE(boxes[0].text.find(u"No se pudo guardar la configuración NTRIP"), std::u16string::npos);
    EXPECT_EQ(boxes[0].buttons, MessageBoxOk);
    EXPECT_EQ(card.readFile(kSettingsFile), old);
    // The failed save does not roll back the model: the new password stays in use until the
    // settings are loaded again.
    EXPECT_STREQ(ntripSettings.password, "nueva clave");
}

// A server can be chosen here but no operator exists, so its number is "-1" and the selection is
// not complete. The file is still written, without a current section, and hasCurrent stays 0.
TEST_F(NtripSettingsDialogs, AceptarWithoutACurrentSectionKeepsTheValuesInMemoryOnly) {
    addServer("Uno", "1.1.1.1", "2101");
    ntripSettings.settingsLoaded = 1;
    runSettings([](HWND d) {
        typeText(d, kNtripUserField, u"ana");
        clickControl(d, kSettingsAcceptButton);
    });
    EXPECT_EQ(ntripSettings.hasCurrent, 0);
    EXPECT_STREQ(ntripSettings.user, "ana");
    EXPECT_STREQ(ntripSettings.currentServer, "0");
    EXPECT_STREQ(ntripSettings.currentOperator, "-1") << "no operator to select";
    EXPECT_EQ(card.readFile(kSettingsFile).find("<current>"), std::string::npos);
}

TEST_F(NtripSettingsDialogs, CancellingStoresNothing) {
    std::vector<int> results;
    for (int way = 0; way < 3; ++way) {
        // Each way starts from the same model, so a value that one way let through could not hide
        // behind the next.
        resetNtripSettings();
        loadedModel("1", "0", "no");
        results.push_back(runSettings([way](HWND d) {
            typeText(d, kNtripUserField, u"otro");
            typeText(d, kNtripPasswordField, u"otra");
            clickControl(d, kAuthCheckBox);
            selectItem(d, kSettingsServerCombo, 2);
            selectItem(d, kOperatorCombo, 1);
            if (way == 0) clickControl(d, kSettingsCancelButton);
            if (way == 1) pressCancel(d);
            if (way == 2) closeWindow(d);
        }));
        EXPECT_STREQ(ntripSettings.user, "jose");
        EXPECT_STREQ(ntripSettings.password, "s3creto");
        EXPECT_STREQ(ntripSettings.auth, "no");
        EXPECT_STREQ(ntripSettings.currentServer, "1");
        EXPECT_STREQ(ntripSettings.currentOperator, "0");
    }
    // The three ways end differently, by the button, by pressCancel and by the window, but none
    // may touch the model or create the file.
    EXPECT_EQ(results, (std::vector<int>{1002, IDCANCEL, kNtripWindowClosedResult}));
    EXPECT_FALSE(card.exists(kSettingsFile));
}

// The current number is 2, the third server. After Uno is deleted in the nested list only rows 0
// and 1 remain, so 2 names no row and the combo selects nothing, although Tres is still there as
// row 1. The number in the model stays "2" because the settings dialog is closed without
// accepting.
TEST_F(NtripSettingsDialogs, TheServerListRefillsTheComboWithoutMovingTheCurrentNumber) {
    loadedModel("2", "0", "no");
    driver.onDialog[108] = [](HWND d) {
        selectItem(d, kServerList, 0);
        clickControl(d, kDeleteServerButton);
        pressDone(d);
    };
    // Answers yes to the question of the delete button; the deletion depends on it.
    driver.onMessageBox = [](const MessageBoxRecord&) { return IDYES; };
    runSettings([](HWND d) {
        EXPECT_TRUE(clickControl(d, kServerListButton));
        EXPECT_EQ(listItems(d, kSettingsServerCombo), names({u"Dos", u"Tres"}));
        EXPECT_EQ(selectedListItem(d, kSettingsServerCombo), -1);
        closeWindow(d);
    });
    EXPECT_STREQ(ntripSettings.currentServer, "2");
    EXPECT_EQ(storedServerNames(), (std::vector<std::string>{"Dos", "Tres"}));
}

}  // namespace

namespace {

// ---- the current selection made in the dialog ----

// A fresh card: casters and operators in the file, no current section.
// Choosing both and pressing "Aceptar" makes the choice current and saves it.
TEST_F(NtripSettingsDialogs, AceptarWithAServerAndAnOperatorMakesThemCurrent) {
    addServer("Uno", "1.1.1.1", "2101");
    addServer("Dos", "2.2.2.2", "2102");
    addOperator("Movi");
    ntripSettings.settingsLoaded = 1;
    // The operator is left alone: with no current section the list already stands on its first
    // item, which is why "0" is stored for it. With a server and an operator both selected,
    // hasCurrent goes from 0 to 1.
    runSettings([](HWND d) {
        EXPECT_TRUE(selectItem(d, kSettingsServerCombo, 1));
        EXPECT_TRUE(typeText(d, kNtripUserField, u"ana"));
        EXPECT_TRUE(typeText(d, kNtripPasswordField, u"clave"));
        EXPECT_TRUE(clickControl(d, kSettingsAcceptButton));
    });
    EXPECT_EQ(ntripSettings.hasCurrent, 1);
    reloadFromFile();
    EXPECT_EQ(ntripSettings.hasCurrent, 1);
    EXPECT_STREQ(ntripSettings.currentServer, "1");
    EXPECT_STREQ(ntripSettings.currentOperator, "0");
    EXPECT_STREQ(ntripSettings.user, "ana");
    EXPECT_STREQ(ntripSettings.password, "clave");
}

// Another server than the one the fields were filled for empties them, so
// that one caster's credentials reach another only when typed again.
struct ServerSwitchCase {
    const char* what;
    int server;           // selected after the dialog opened
    const char16_t* user;  // then typed, when not nullptr
    const char* storedUser;
    const char* storedPassword;
};

class ServerSwitch : public NtripSettingsDialogs, public ::testing::WithParamInterface<ServerSwitchCase> {};

TEST_P(ServerSwitch, EmptiesTheCredentialsOfTheOtherServer) {
    const ServerSwitchCase& c = GetParam();
    // The fields are filled for server 0, so only a selection other than 0 counts as a switch.
    // Selecting 0 again must keep them.
    loadedModel("0", "0", "yes");
    runSettings([&](HWND d) {
        EXPECT_TRUE(selectItem(d, kSettingsServerCombo, c.server));
        bool other = c.server != 0;
        // Checked before anything is typed: the fields are emptied by the selection itself, not by
        // accepting.
        EXPECT_EQ(controlText(d, kNtripUserField), other ? u"" : u"jose");
        EXPECT_EQ(controlText(d, kNtripPasswordField), other ? u"" : u"s3creto");
        // A case with a user name also types a password, so that the stored pair is new as a
        // whole.
        if (c.user) {
            EXPECT_TRUE(typeText(d, kNtripUserField, c.user));
            EXPECT_TRUE(typeText(d, kNtripPasswordField, u"nueva"));
        }
        EXPECT_TRUE(clickControl(d, kSettingsAcceptButton));
    });
    EXPECT_STREQ(ntripSettings.currentServer, std::to_string(c.server).c_str());
    EXPECT_STREQ(ntripSettings.user, c.storedUser);
    EXPECT_STREQ(ntripSettings.password, c.storedPassword);
    // The file must agree with the model, so that the old credentials do not return with the next
    // load.
    reloadFromFile();
    EXPECT_STREQ(ntripSettings.user, c.storedUser);
    EXPECT_STREQ(ntripSettings.password, c.storedPassword);
}

// The second case shows that credentials left empty after a switch are stored empty, and that the
// former ones are not brought back.
INSTANTIATE_TEST_SUITE_P(
    NtripSettingsDialogs, ServerSwitch,
    ::testing::Values(ServerSwitchCase{"SameServerKeepsThem", 0, nullptr, "jose", "s3creto"},
                      ServerSwitchCase{"OtherServerUntouchedStoresThemEmpty", 2, nullptr, "", ""},
                      ServerSwitchCase{"OtherServerTypedStoresWhatWasTyped", 1, u"ana", "ana", "nueva"}),
    [](const auto& info) { return std::string(info.param.what); });

// A password sealed with a key that is not at hand: field 1020 is empty,
// "Aceptar" without typing there writes the sealed text back as it was, and
// typing a new one replaces it.
TEST_F(NtripSettingsDialogs, AnUnreadablePasswordStaysSealedUntilANewOneIsTyped) {
    loadedModel("0", "0", "yes");
    // Sealed with the first key while it is still at hand; the text in the file is the reference
    // for the rest of the test.
    ASSERT_EQ(saveNtripSettings(), 1);
    // Cuts the text from the opening tag up to the closing one, reading the file anew on each
    // call, so that it can be compared before and after a save.
    auto sealedCurrent = [&] {
        std::string file = card.readFile(kSettingsFile);
        size_t at = file.find("<password>");
        return file.substr(at, file.find("</password>", at) - at);
    };
    const std::string sealed = sealedCurrent();
    key.useKeyFile("other.key");  // the card moved to another machine
    // The order matters: the untouched round writes the sealed text back, so the second round
    // still begins with an unreadable password. The other way round, the new password would be
    // readable and the check after loading would fail.
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed" : "untouched");
        resetNtripSettings();
        ntripSettings.settingsLoaded = loadNtripSettings();
        // The model keeps the sealed text for the current password's slot. It is what lets
        // accepting write it back without being able to open it.
        ASSERT_NE(unreadablePassword(kCurrentPasswordSlot), nullptr);
        runSettings([&](HWND d) {
            EXPECT_EQ(controlText(d, kNtripPasswordField), u"");
            if (typed) {
                EXPECT_TRUE(typeText(d, kNtripPasswordField, u"otra"));
            }
            EXPECT_TRUE(clickControl(d, kSettingsAcceptButton));
        });
        if (!typed) {
            EXPECT_EQ(sealedCurrent(), sealed);
        } else {
            EXPECT_NE(sealedCurrent(), sealed);
            // The new password is sealed with the key now in use, so it can be read after a load
            // and no sealed text is left over for the slot.
            reloadFromFile();
            EXPECT_EQ(unreadablePassword(kCurrentPasswordSlot), nullptr);
            EXPECT_STREQ(ntripSettings.password, "otra");
        }
    }
}

}  // namespace
