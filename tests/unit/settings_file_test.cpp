// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "fakes/scratch_card.h"
#include "fakes/scratch_key.h"
#include "platform/credentials.h"
#include "settings/ntrip_settings.h"

namespace {

// The path is relative to the scratch card's root; card.writeFile, card.readFile and
// card.listFolder all take such paths, while card.host turns one into a path for std::filesystem.
const std::string kSettingsFile = "Program Files/VarnelGPS/ntripcfg.txt";

// Each test gets a fresh card and key file, but ntripSettings is one global shared by all tests.
// Tests fill it directly, call saveNtripSettings and loadNtripSettings, and look at the bytes on
// the card or at the global afterwards. A test that saves and loads must reset the global in
// between, or old values would pass for loaded ones.
class SettingsFile : public ::testing::Test {
protected:
    // The folder has to be made here because a save does not create it;
    // SaveWithoutTheFolderCreatesNothing depends on that.
    void SetUp() override {
        card.makeFolder("Program Files/VarnelGPS");
        resetNtripSettings();
    }
    // Resets again on the way out so that values set by the last test do not leak into whatever
    // runs next in the same process.
    void TearDown() override { resetNtripSettings(); }

    void writeSettings(const std::string& bytes) { card.writeFile(kSettingsFile, bytes); }
    std::string savedSettings() { return card.readFile(kSettingsFile); }

    ScratchCard card;
    ScratchKeyFile key;
};

// The field must be an array of kSettingsValueBytes. snprintf cuts longer text to
// kSettingsValueBytes - 1 bytes and still ends it with a zero byte, and the fixed "%s" keeps
// percent signs in the text from being taken as formats.
void setText(char* field, const std::string& text) {
    std::snprintf(field, kSettingsValueBytes, "%s", text.c_str());
}

// A value of exactly 49 bytes, with accented letters, spaces at both ends and
// line breaks, all of which must come back byte for byte.
std::string longValue(const std::string& what, int slot) {
    // The literal is split after \xf1 because a hex escape takes every hex digit that follows, and
    // the "a" of "España" is one.
    std::string value = " " + what + std::to_string(slot) + " Espa\xf1" "a caf\xe9 \x80\r\n";
    // Pads with '#' or cuts to 48 bytes, and the closing space makes 49. With "clave" and slot 0
    // the text is 23 bytes, so 25 '#' are added. 49 bytes is the longest value a field holds
    // beside its zero byte.
    value.resize(kSettingsValueBytes - 2, '#');
    return value + " ";
}

// Fills the slots below the two counts and leaves the later ones as they were, so a caller that
// wants those empty resets first. Values differ by slot, which makes a mix-up of slots show in the
// comparison.
void fillSettings(NtripSettings& s, int operators, int servers, bool current) {
    for (int slot = 0; slot < operators; ++slot) {
        OperatorEntry& op = s.operators[slot];
        setText(op.name, "Operador " + std::to_string(slot));
        setText(op.server, "apn" + std::to_string(slot) + ".example.es");
        // Odd slots get an empty user, so that empty elements make the round trip next to full
        // ones.
        setText(op.user, slot % 2 ? "" : longValue("u", slot));
        setText(op.password, longValue("clave", slot));
    }
    for (int slot = 0; slot < servers; ++slot) {
        ServerEntry& sv = s.servers[slot];
        setText(sv.name, longValue("Caster ", slot));
        setText(sv.ip, "10.0.0." + std::to_string(slot));
        setText(sv.port, std::to_string(2100 + slot));
    }
    s.operatorCount = operators;
    s.serverCount = servers;
    s.hasCurrent = current;
    // Names the last operator, such as "2" for three operators. With an empty table it becomes
    // "-1", so negative text is carried too.
    setText(s.currentOperator, current ? std::to_string(operators - 1) : "");
    setText(s.currentServer, current ? "-1" : "");
    // Reads as (current && servers % 2) ? "yes" : "no": the number of servers picks the value, so
    // a run over all table sizes covers both.
    setText(s.auth, current && servers % 2 ? "yes" : "no");
    setText(s.user, current ? "usuario \xfc" : "");
    setText(s.password, current ? longValue("ntrip", 0) : "");
}

// Turns a field into a std::string so that EXPECT_EQ compares the characters; two plain char
// pointers would be compared by address.
std::string text(const char* field) { return field; }

// Compares only what the file carries: slots below the counts, and the current fields only when
// there is a current section. The counts are asserted first, since comparing slots after a
// mismatch would only add noise. A failed ASSERT leaves this function, not the calling test.
void expectSameSettings(const NtripSettings& loaded, const NtripSettings& saved) {
    ASSERT_EQ(loaded.operatorCount, saved.operatorCount);
    ASSERT_EQ(loaded.serverCount, saved.serverCount);
    ASSERT_EQ(loaded.hasCurrent, saved.hasCurrent);
    for (int slot = 0; slot < saved.operatorCount; ++slot) {
        EXPECT_EQ(text(loaded.operators[slot].name), saved.operators[slot].name);
        EXPECT_EQ(text(loaded.operators[slot].server), saved.operators[slot].server);
        EXPECT_EQ(text(loaded.operators[slot].user), saved.operators[slot].user);
        EXPECT_EQ(text(loaded.operators[slot].password), saved.operators[slot].password);
    }
    for (int slot = 0; slot < saved.serverCount; ++slot) {
        EXPECT_EQ(text(loaded.servers[slot].name), saved.servers[slot].name);
        EXPECT_EQ(text(loaded.servers[slot].ip), saved.servers[slot].ip);
        EXPECT_EQ(text(loaded.servers[slot].port), saved.servers[slot].port);
    }
    if (saved.hasCurrent) {
        EXPECT_EQ(text(loaded.currentOperator), saved.currentOperator);
        EXPECT_EQ(text(loaded.currentServer), saved.currentServer);
        EXPECT_EQ(text(loaded.auth), saved.auth);
        EXPECT_EQ(text(loaded.user), saved.user);
        EXPECT_EQ(text(loaded.password), saved.password);
    }
}

TEST_F(SettingsFile, EveryTableSizeRoundTripsWithAndWithoutCurrent) {
    for (bool current : {false, true}) {
        // Both bounds are inclusive, so empty tables and completely full ones are covered.
        for (int operators = 0; operators <= kMaxOperators; ++operators) {
            for (int servers = 0; servers <= kMaxServers; ++servers) {
                SCOPED_TRACE(testing::Message() << "operators " << operators << " servers " << servers
                                                << " current " << current);
                resetNtripSettings();
                fillSettings(ntripSettings, operators, servers, current);
                // A copy, because the reset below wipes the global that the loaded values are
                // compared with.
                const NtripSettings saved = ntripSettings;
                saveNtripSettings();
                // Without this reset the load could read nothing into the slots and the comparison
                // would still succeed, since a load does not clear them.
                resetNtripSettings();
                ASSERT_EQ(loadNtripSettings(), 1);
                expectSameSettings(ntripSettings, saved);
            }
        }
    }
}

// The file is meant to be read and edited by hand: exactly these lines, the
// passwords in protected form.
TEST_F(SettingsFile, WrittenFileHasExactlyTheFormatsLines) {
    // Operator 1 is left without user and password on purpose: the expected text below has an
    // empty user element for it, but a password element in protected form.
    NtripSettings& s = ntripSettings;
    s.hasCurrent = 1;
    setText(s.currentOperator, "1");
    setText(s.currentServer, "0");
    setText(s.auth, "yes");
    setText(s.user, "topo");
    setText(s.password, "geheim");
    setText(s.operators[0].name, "Movistar");
    setText(s.operators[0].server, "movistar.es");
    setText(s.operators[0].user, "MOVISTAR");
    setText(s.operators[0].password, "MOVISTAR");
    setText(s.operators[1].name, "Vodafone");
    setText(s.operators[1].server, "ac.vodafone.es");
    s.operatorCount = 2;
    setText(s.servers[0].name, "IGN");
    setText(s.servers[0].ip, "ergnss-tr.ign.es");
    setText(s.servers[0].port, "2101");
    s.serverCount = 1;
    saveNtripSettings();

    // Braces are escaped because they are repeat counts in a regex. The protected text differs in
    // content, so only its alphabet and least length are checked. The same pattern serves operator
    // 1, whose password is empty: with a usable key even an empty password is written in protected
    // form.
    const std::string password = "<password>\\{secretbox\\}[A-Za-z0-9+/=]{56,}</password>\r\n";
    const std::regex expected(
        "<config>\r\n"
        "<current>\r\n"
        "<operator>1</operator>\r\n"
        "<server>0</server>\r\n"
        "<auth value=\"yes\">\r\n"
        "<user>topo</user>\r\n" +
        password +
        "</auth>\r\n"
        "</current>\r\n"
        "<operators>\r\n"
        "<op num=0>\r\n"
        "<name>Movistar</name>\r\n"
        "<server>movistar.es</server>\r\n"
        "<user>MOVISTAR</user>\r\n" +
        password +
        "</op>\r\n"
        "<op num=1>\r\n"
        "<name>Vodafone</name>\r\n"
        "<server>ac.vodafone.es</server>\r\n"
        "<user></user>\r\n" +
        password +
        "</op>\r\n"
        "</operators>\r\n"
        "<servers>\r\n"
        "<sv num=0>\r\n"
        "<name>IGN</name>\r\n"
        "<ip>ergnss-tr.ign.es</ip>\r\n"
        "<port>2101</port>\r\n"
        "</sv>\r\n"
        "</servers>\r\n"
        "</config>\r\n");
    std::string written = savedSettings();
    // regex_match has to cover the whole file, so an extra line or trailing bytes fail as well as
    // a missing line.
    EXPECT_TRUE(std::regex_match(written, expected)) << written;
    // The pattern's alphabet would also accept a run of plain letters, so the clear password is
    // searched for separately. The operator's password cannot be checked this way, as the same
    // word is its user name.
    EXPECT_EQ(written.find("geheim"), std::string::npos);
}

TEST_F(SettingsFile, EmptyTablesStillWriteTheirSections) {
    // SetUp has just reset the settings, so both counts are zero and there is no current section;
    // only the two table sections remain.
    saveNtripSettings();
    EXPECT_EQ(savedSettings(), "<config>\r\n<operators>\r\n</operators>\r\n<servers>\r\n</servers>\r\n</config>\r\n");
}

TEST_F(SettingsFile, NoCurrentSectionIsWrittenWithoutOneLoaded) {
    writeSettings("<config>\r\n<operators>\r\n</operators>\r\n<servers>\r\n</servers>\r\n</config>\r\n");
    // These values stand for an earlier load. The file has no current section, so loading it must
    // drop the flag but leave the texts alone.
    setText(ntripSettings.currentOperator, "2");
    setText(ntripSettings.user, "kept");
    ntripSettings.hasCurrent = 1;
    EXPECT_EQ(loadNtripSettings(), 1);
    EXPECT_EQ(ntripSettings.hasCurrent, 0);
    EXPECT_EQ(text(ntripSettings.user), "kept");  // not in the file: keeps its value
    saveNtripSettings();
    // The user still holds "kept" at this point, so it is hasCurrent and not the presence of text
    // that decides whether the section is written.
    EXPECT_EQ(savedSettings().find("<current>"), std::string::npos);
}

TEST_F(SettingsFile, MissingFileLoadsNothing) {
    // Filled beforehand to show that the load empties the counts and the current flag even when
    // there is no file to read. Nothing has been written to this test's card.
    fillSettings(ntripSettings, 3, 2, true);
    EXPECT_EQ(loadNtripSettings(), 0);
    EXPECT_EQ(ntripSettings.operatorCount, 0);
    EXPECT_EQ(ntripSettings.serverCount, 0);
    EXPECT_EQ(ntripSettings.hasCurrent, 0);
}

// ---------------------------------------------------------------------------
// Small files and what they load to

struct LoadCase {
    // Shown by SCOPED_TRACE, so that a failure inside a shared check names the case it belongs to.
    const char* what;
    std::string bytes;
    // What loadNtripSettings returns: 1 when the read got as far as </config>, 0 when it stopped
    // earlier or never found <config>.
    int result;
    // Run on the global settings after the load whatever the result, because a failed read keeps
    // what it had taken in before.
    std::function<void(const NtripSettings&)> check;
};

// Written without line breaks, unlike the saved file, so each case using it also shows that white
// space between elements is optional.
const std::string kOneServer = "<servers><sv num=0><name>S</name><ip>h</ip><port>1</port></sv></servers>";
const std::string kOneOperator = "<operators><op num=0><name>O</name></op></operators>";

std::string config(const std::string& inside) { return "<config>" + inside + "</config>"; }

std::string current(const std::string& inside) { return "<current>" + inside + "</current>"; }

// Looks at the counts and the flag only. Slots may still hold text from an entry that was begun
// and not closed.
void noEntries(const NtripSettings& s) {
    EXPECT_EQ(s.operatorCount, 0);
    EXPECT_EQ(s.serverCount, 0);
    EXPECT_EQ(s.hasCurrent, 0);
}

// Expects the values in slot 0 and says nothing of operators. The case with num=a uses it too, so
// a letter for a number has to land in slot 0.
void oneServer(const NtripSettings& s) {
    EXPECT_EQ(s.serverCount, 1);
    EXPECT_EQ(text(s.servers[0].name), "S");
    EXPECT_EQ(text(s.servers[0].ip), "h");
    EXPECT_EQ(text(s.servers[0].port), "1");
}

void oneOperator(const NtripSettings& s) {
    EXPECT_EQ(s.operatorCount, 1);
    EXPECT_EQ(text(s.operators[0].name), "O");
}

// Each case starts from reset settings, so its check describes the file alone. Most cases differ
// from a valid file in one detail, which keeps the cause of a failure plain.
std::vector<LoadCase> loadCases() {
    return {
        {"the writer's empty file", config("<operators></operators><servers></servers>"), 1, noEntries},
        {"nothing but config", config(""), 1, noEntries},
        {"white space before and between", " \r\n<config> \r\n" + kOneServer + "\n\n</config>", 1, oneServer},
        {"empty file", "", 0, noEntries},
        {"only white space", " \r\n ", 0, noEntries},
        {"another first tag", "<konfig></config>", 0, noEntries},
        {"text before config", "x<config></config>", 0, noEntries},
        {"end of file before </config>", "<config>" + kOneServer, 0, oneServer},
        {"end of file inside a tail", "<config></conf", 0, noEntries},
        {"bytes after </config>", config(kOneServer) + "<<garbage\t\x01", 1, oneServer},
        {"name start tag with a space before >",
         config("<servers><sv num=0><name >S</name></sv></servers>"), 0, noEntries},
        {"name value with spaces around it",
         config("<servers><sv num=0><name> S </name></sv></servers>"), 1,
         [](const NtripSettings& s) {
             // Spaces belong to the value and are kept, whereas a space inside the tag, as in the
             // case before, stops the read.
             EXPECT_EQ(s.serverCount, 1);
             EXPECT_EQ(text(s.servers[0].name), " S ");
         }},
        {"end tag not right after the value",
         config("<servers><sv num=0><name>S</ name></sv></servers>"), 0, noEntries},
        {"end tag of another element", config("<servers><sv num=0><name>S</ip></sv></servers>"), 0, noEntries},
        {"operator numbered 10",
         config(kOneServer + "<operators><op num=10><name>O</name></op></operators>"), 0, oneServer},
        {"server numbered 10", config("<servers><sv num=10></sv></servers>"), 0, noEntries},
        {"server numbered with a letter",
         config("<servers><sv num=a><name>S</name><ip>h</ip><port>1</port></sv></servers>"), 1, oneServer},
        {"operator numbered with a letter", config("<operators><op num=x><name>O</name></op></operators>"), 1,
         oneOperator},
        {"only operator numbered 3", config("<operators><op num=3><name>Tres</name></op></operators>"), 1,
         [](const NtripSettings& s) {
             // The number picks the slot, but the count is of entries closed: one entry numbered 3
             // gives count 1 with its text in slot 3. Slot 0 stays empty.
             EXPECT_EQ(s.operatorCount, 1);
             EXPECT_EQ(text(s.operators[3].name), "Tres");
             EXPECT_EQ(text(s.operators[0].name), "");
         }},
        {"current with every element",
         config(current("<operator>2</operator><server>-1</server><auth value=\"yes\"><user>u</user>"
                        "<password>p</password></auth>")),
         1,
         [](const NtripSettings& s) {
             EXPECT_EQ(s.hasCurrent, 1);
             EXPECT_EQ(text(s.currentOperator), "2");
             EXPECT_EQ(text(s.currentServer), "-1");
             EXPECT_EQ(text(s.auth), "yes");
             EXPECT_EQ(text(s.user), "u");
             EXPECT_EQ(text(s.password), "p");
         }},
        {"auth no", config(current("<auth value=\"no\"></auth>")), 1,
         [](const NtripSettings& s) {
             // The auth section may close without user or password, and a current section may hold
             // nothing but auth.
             EXPECT_EQ(s.hasCurrent, 1);
             EXPECT_EQ(text(s.auth), "no");
         }},
        {"auth value with a capital letter", config(current("<auth value=\"Yes\"></auth>")), 0, noEntries},
        {"auth value NO", config(current("<auth value=\"NO\"></auth>")), 0, noEntries},
        {"auth tag with a space before >", config(current("<auth value=\"no\" ></auth>")), 0, noEntries},
        {"auth yes tag with a space before >", config(current("<auth value=\"yes\" ></auth>")), 0, noEntries},
        {"auth value other than yes or no", config(current("<auth value=\"si\"></auth>")), 0, noEntries},
        {"current not closed: fields kept, no current",
         "<config><current><operator>4</operator><server>5</server>", 0,
         [](const NtripSettings& s) {
             // Each element is stored as soon as it is read, but hasCurrent is set only by
             // </current>, which this file never reaches.
             EXPECT_EQ(s.hasCurrent, 0);
             EXPECT_EQ(text(s.currentOperator), "4");
             EXPECT_EQ(text(s.currentServer), "5");
         }},
        {"tab between two elements", config(kOneServer + "\t" + kOneOperator), 0, oneServer},
        {"tab inside a section",
         config("<servers><sv num=0><name>S</name><ip>h</ip><port>1</port></sv>\t</servers>"), 0, oneServer},
        {"spaces, CR and LF between elements",
         config("\r\n <servers> \r\n<sv num=0>\n<name>S</name> <ip>h</ip>\r<port>1</port>\r\n</sv>  </servers>"),
         1, oneServer},
        {"unknown element in config", config(kOneServer + "<extra>x</extra>" + kOneOperator), 0, oneServer},
        {"unknown element in operators", config("<operators><op num=0><name>O</name></op><entry num=1></op>"), 0,
         oneOperator},
        {"unknown element in an operator entry",
         config("<operators><op num=0><name>O</name><apn>x</apn></op></operators>"), 0,
         [](const NtripSettings& s) {
             // An entry is counted at its closing tag. The unknown element stops the read before
             // that, so the name is in the slot while the count stays 0.
             EXPECT_EQ(s.operatorCount, 0);
             EXPECT_EQ(text(s.operators[0].name), "O");  // read before the failure
         }},
        {"unknown element in a server entry",
         config("<servers><sv num=0><name>S</name><host>h</host></sv></servers>"), 0, noEntries},
        {"unknown element in current", config(current("<operator>1</operator><mode>x</mode>")), 0,
         [](const NtripSettings& s) {
             // The same rule as for entries: the text read so far stays, the flag waits for the
             // closing tag.
             EXPECT_EQ(s.hasCurrent, 0);
             EXPECT_EQ(text(s.currentOperator), "1");
         }},
        {"unknown element in auth", config(current("<auth value=\"no\"><key>k</key></auth>")), 0, noEntries},
        {"element of another context", config("<servers><name>S</name></servers>"), 0, noEntries},
        {"unknown letter passed over when white space follows", config("<x " + kOneServer), 1, oneServer},
        {"close of the wrong context", config("<servers><sv num=0></op></servers>"), 0, noEntries},
        {"value cut at the end of the file", "<config><servers><sv num=0><name>Sabc", 0,
         [](const NtripSettings& s) {
             // A value is stored only once its end tag is found, so the cut "Sabc" leaves the
             // field empty and not half filled.
             EXPECT_EQ(s.serverCount, 0);
             EXPECT_EQ(text(s.servers[0].name), "");
         }},
        {"elements in any order, repeated, last wins",
         config("<servers><sv num=0><port>9</port><ip>h</ip><name>X</name><port>1</port><name>S</name></sv>"
                "</servers>"),
         1, oneServer},
        {"sections repeated",
         config(kOneServer + "<servers><sv num=1><name>T</name></sv></servers>" + kOneServer), 1,
         [](const NtripSettings& s) {
             // Entries closed are counted, not slots used: 0, then 1, then 0 again makes three,
             // although only two slots were filled. The count also runs on from one section to the
             // next.
             EXPECT_EQ(s.serverCount, 3);
             EXPECT_EQ(text(s.servers[1].name), "T");
         }},
        {"value of 49 bytes kept", config("<servers><sv num=0><name>" + std::string(49, 'n') + "</name></sv></servers>"),
         1,
         [](const NtripSettings& s) { EXPECT_EQ(text(s.servers[0].name), std::string(49, 'n')); }},
        {"value longer than 49 bytes cut, read goes on",
         config("<servers><sv num=0><name>" + std::string(60, 'n') + "</name><ip>h</ip></sv></servers>"), 1,
         [](const NtripSettings& s) {
             // Of the 60 bytes the first 49 are kept and the other 11 passed over up to the end
             // tag, so the ip after them is still read.
             EXPECT_EQ(s.serverCount, 1);
             EXPECT_EQ(text(s.servers[0].name), std::string(49, 'n'));
             EXPECT_EQ(text(s.servers[0].ip), "h");
         }},
        {"plain password longer than 49 bytes cut",
         config("<operators><op num=0><password>" + std::string(200, 'p') + "</password></op></operators>"), 1,
         [](const NtripSettings& s) { EXPECT_EQ(text(s.operators[0].password), std::string(49, 'p')); }},
        {"short value with the protected prefix is a plain password",
         config("<operators><op num=0><password>{secretbox}abc</password></op></operators>"), 1,
         [](const NtripSettings& s) { EXPECT_EQ(text(s.operators[0].password), "{secretbox}abc"); }},
        {"long value with the protected prefix that opens nothing",
         config("<operators><op num=0><name>O</name><password>{secretbox}" + std::string(80, 'A') +
                "</password></op></operators>"),
         1,
         [](const NtripSettings& s) {
             // At 91 bytes the value is long enough to be tried as a protected form. It does not
             // open, so the password is empty, but the entry counts and the read goes on to the
             // end.
             oneOperator(s);
             EXPECT_EQ(text(s.operators[0].password), "");
         }},
        {"more than ten entries closed",
         [] {
             std::string entries;
             // The remainder keeps the numbers within 0 to 9: after slot 9 come 0 to 3 again, so
             // 14 entries close without one being refused for its number.
             for (int i = 0; i < 14; ++i) entries += "<sv num=" + std::to_string(i % 10) + "><name>S</name></sv>";
             return config("<servers>" + entries + "</servers>");
         }(),
         1, [](const NtripSettings& s) { EXPECT_EQ(s.serverCount, kMaxServers); }},
        {"more than ten operators over repeated sections",
         [] {
             std::string section = "<operators>";
             // Seven entries are allowed in one section; the second copy of the section brings the
             // total to 14, so the limit has to hold across sections.
             for (int i = 0; i < 7; ++i) section += "<op num=" + std::to_string(i) + "></op>";
             return config(section + "</operators>" + section + "</operators>");
         }(),
         1, [](const NtripSettings& s) { EXPECT_EQ(s.operatorCount, kMaxOperators); }},
    };
}

TEST_F(SettingsFile, SmallFilesLoadAsExpected) {
    for (const LoadCase& c : loadCases()) {
        SCOPED_TRACE(c.what);
        // A load leaves old text in the slots, so without this a case could pass on the values of
        // the one before it.
        resetNtripSettings();
        writeSettings(c.bytes);
        EXPECT_EQ(loadNtripSettings(), c.result);
        c.check(ntripSettings);
    }
}

TEST_F(SettingsFile, AFailedReadKeepsWhatCameBeforeAndASaveWritesIt) {
    // Operator 0 is closed, operator 1 breaks off at an unknown element. The server and operator 0
    // count; operator 1 does not.
    writeSettings(config(kOneServer + "<operators><op num=0><name>O</name></op><op num=1><nombre>"));
    EXPECT_EQ(loadNtripSettings(), 0);
    oneServer(ntripSettings);
    oneOperator(ntripSettings);
    // After the failed read the counts cover complete entries only, so the save turns them into a
    // well-formed file that loads with result 1.
    saveNtripSettings();
    resetNtripSettings();
    EXPECT_EQ(loadNtripSettings(), 1);
    oneServer(ntripSettings);
    oneOperator(ntripSettings);
}

TEST_F(SettingsFile, LoadStartsFromEmptyTablesButKeepsOtherFields) {
    // Four entries in each table and a current section, against a file with a single server:
    // whatever else is found afterwards was left by this fill.
    fillSettings(ntripSettings, 4, 4, true);
    writeSettings(config(kOneServer));
    EXPECT_EQ(loadNtripSettings(), 1);
    EXPECT_EQ(ntripSettings.operatorCount, 0);
    EXPECT_EQ(ntripSettings.hasCurrent, 0);
    oneServer(ntripSettings);
    // The count of 1 is what hides this slot; code that reads the tables must go by the counts and
    // not by whether a slot holds text.
    EXPECT_EQ(text(ntripSettings.servers[1].ip), "10.0.0.1");  // slots are not cleared
    EXPECT_EQ(text(ntripSettings.user), "usuario \xfc");
}

TEST_F(SettingsFile, PlainPasswordsLoadAndAreProtectedAtTheNextSave) {
    writeSettings(
        "<config>\r\n<current>\r\n<operator>0</operator>\r\n<server>0</server>\r\n<auth value=\"yes\">\r\n"
        "<user>topo</user>\r\n<password>ntrip secreto</password>\r\n</auth>\r\n</current>\r\n"
        "<operators>\r\n<op num=0>\r\n<name>Orange</name>\r\n<server>orangeworld</server>\r\n"
        "<user>orange</user>\r\n<password>apn clave</password>\r\n</op>\r\n</operators>\r\n"
        "<servers>\r\n</servers>\r\n</config>\r\n");
    ASSERT_EQ(loadNtripSettings(), 1);
    EXPECT_EQ(text(ntripSettings.password), "ntrip secreto");
    EXPECT_EQ(text(ntripSettings.operators[0].password), "apn clave");

    saveNtripSettings();
    std::string written = savedSettings();
    // Looks for one word of each password, which occurs nowhere else in the file.
    EXPECT_EQ(written.find("secreto"), std::string::npos);
    EXPECT_EQ(written.find("clave"), std::string::npos);
    size_t protectedCount = 0;
    // Restarting one byte past each hit finds the next one. Two are expected: the one inside auth
    // and the one of operator 0.
    for (size_t at = written.find("<password>{secretbox}"); at != std::string::npos;
         at = written.find("<password>{secretbox}", at + 1))
        ++protectedCount;
    EXPECT_EQ(protectedCount, 2u);

    resetNtripSettings();
    ASSERT_EQ(loadNtripSettings(), 1);
    EXPECT_EQ(text(ntripSettings.password), "ntrip secreto");
    EXPECT_EQ(text(ntripSettings.operators[0].password), "apn clave");
}

TEST_F(SettingsFile, PasswordsUnderAnotherOrNoKeyLoadEmptyAndTheRestLoads) {
    fillSettings(ntripSettings, 2, 1, true);
    const NtripSettings saved = ntripSettings;
    saveNtripSettings();

    // With the first key file there is a key, but the wrong one; with the second there is none at
    // all. Both must give the same result.
    for (const char* otherKey : {"other/credentials.key", "missing/credentials.key"}) {
        SCOPED_TRACE(otherKey);
        key.useKeyFile(otherKey);
        if (std::string(otherKey).starts_with("other")) {
            std::string made;
            // Protecting something makes a key at the chosen path when there is none yet. The text
            // itself is not used.
            ASSERT_TRUE(protectCredential("x", made));  // a key of its own
        }
        resetNtripSettings();
        // Passwords that do not open are no read failure: the result is still 1 and the elements
        // around them are loaded.
        EXPECT_EQ(loadNtripSettings(), 1);
        EXPECT_EQ(text(ntripSettings.password), "");
        EXPECT_EQ(text(ntripSettings.operators[0].password), "");
        EXPECT_EQ(text(ntripSettings.operators[1].password), "");
        EXPECT_EQ(text(ntripSettings.user), saved.user);
        EXPECT_EQ(text(ntripSettings.operators[1].name), saved.operators[1].name);
        EXPECT_EQ(text(ntripSettings.servers[0].name), saved.servers[0].name);
    }
    // Loading must not make a key. A new one could not open the stored passwords anyway, so only
    // protecting a password creates one.
    EXPECT_FALSE(std::filesystem::exists(key.directory() + "/missing"));
}

// The ways a key cannot be used: none and none can be made, the wrong size,
// readable by others, a symbolic link.
struct UnusableKey {
    const char* what;
    // Called while a good key is selected and leaves the unusable one selected. The copying and
    // linking entries need the good key's file to exist by then, which the save before the call
    // sees to.
    std::function<void(ScratchKeyFile&)> make;
};

const UnusableKey kUnusableKeys[] = {
    {"missing and not creatable",
     [](ScratchKeyFile& key) {
         // A regular file stands where the key's folder would have to be, so neither the folder
         // nor a key can be made below it.
         std::ofstream(key.directory() + "/plain-file") << "x";
         key.useKeyFile("plain-file/credentials.key");
     }},
    {"wrong size",
     [](ScratchKeyFile& key) {
         // The new name is selected first, because key.path() then gives the place where the bad
         // file belongs.
         key.useKeyFile("short.key");
         std::ofstream(key.path()) << "not a key";
     }},
    {"readable by others",
     [](ScratchKeyFile& key) {
         // The path is taken before switching, as key.path() gives the new name afterwards.
         std::string good = key.path();
         key.useKeyFile("shared.key");
         std::filesystem::copy_file(good, key.path());
         // The content is a valid key and the flag is added to the existing permissions, so being
         // readable by others is the only thing wrong with it.
         std::filesystem::permissions(key.path(), std::filesystem::perms::others_read,
                                      std::filesystem::perm_options::add);
     }},
    {"symbolic link",
     [](ScratchKeyFile& key) {
         // The link leads to a valid key, so it is the link itself that must be refused.
         std::string good = key.path();
         key.useKeyFile("linked.key");
         std::filesystem::create_symlink(good, key.path());
     }},
};

// A save while the key cannot be used keeps every password that was loaded
// in protected form and not changed: the file holds the very same forms, and
// with the key back they open again.
TEST_F(SettingsFile, UnchangedProtectedPasswordsSurviveASaveWithoutAUsableKey) {
    for (const UnusableKey& unusable : kUnusableKeys) {
        SCOPED_TRACE(unusable.what);
        // The round before left an unusable key selected, so the good one is chosen again before
        // anything is saved.
        key.useKeyFile("config/gnsslink/credentials.key");
        resetNtripSettings();
        fillSettings(ntripSettings, 3, 2, true);
        const NtripSettings saved = ntripSettings;
        ASSERT_EQ(saveNtripSettings(), 1);
        const std::string first = savedSettings();
        // Kept because the key object will point to the unusable file when the good key is needed
        // again.
        const std::string goodKey = key.path();

        // Output to stderr while the key is unusable is not what this test is about; it is caught
        // here and dropped below.
        testing::internal::CaptureStderr();
        unusable.make(key);
        resetNtripSettings();
        // The load is needed for the save that follows: the passwords come out empty, and their
        // protected text can only be carried over if it was seen here.
        ASSERT_EQ(loadNtripSettings(), 1);
        EXPECT_EQ(text(ntripSettings.password), "");
        // A change outside the passwords proves that the second save really wrote a new file and
        // did not just leave the first in place.
        setText(ntripSettings.servers[1].name, "Otro nombre");
        EXPECT_EQ(saveNtripSettings(), 1);
        testing::internal::GetCapturedStderr();
        std::string second = savedSettings();
        EXPECT_NE(second.find("<name>Otro nombre</name>"), std::string::npos);
        std::regex protectedForm("<password>\\{secretbox\\}[^<]+</password>");
        // Collects the whole password elements in file order, so comparing two lists compares the
        // protected text byte for byte and its position too.
        auto forms = [&](const std::string& file) {
            std::vector<std::string> found;
            for (std::sregex_iterator it(file.begin(), file.end(), protectedForm), end; it != end; ++it)
                found.push_back(it->str());
            return found;
        };
        // Three operators and the current section's password. Without this, two empty lists would
        // also be equal.
        EXPECT_EQ(forms(second).size(), 4u);
        EXPECT_EQ(forms(second), forms(first));

        // Selects the good key by the full path remembered above; the next round goes back to
        // useKeyFile.
        setenv("GNSSLINK_KEY_FILE", goodKey.c_str(), 1);
        resetNtripSettings();
        ASSERT_EQ(loadNtripSettings(), 1);
        EXPECT_EQ(text(ntripSettings.password), saved.password);
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_EQ(text(ntripSettings.operators[slot].password), saved.operators[slot].password);
    }
}

// A changed password that cannot be protected is never written, neither in
// the clear nor as an empty element: the save fails and the old file stays.
TEST_F(SettingsFile, AChangedPasswordThatCannotBeProtectedFailsTheSaveAndKeepsTheOldFile) {
    for (const UnusableKey& unusable : kUnusableKeys) {
        SCOPED_TRACE(unusable.what);
        key.useKeyFile("config/gnsslink/credentials.key");
        resetNtripSettings();
        fillSettings(ntripSettings, 2, 1, true);
        ASSERT_EQ(saveNtripSettings(), 1);
        const std::string old = savedSettings();

        testing::internal::CaptureStderr();
        unusable.make(key);
        // No reset here: the load replaces the counts and every password that stands in the file.
        ASSERT_EQ(loadNtripSettings(), 1);
        setText(ntripSettings.operators[1].password, "geheim");
        // The field was written directly, so this call is what marks the slot as changed. The save
        // then has to protect the new text and may not fall back on the form that was loaded.
        passwordReplaced(operatorPasswordSlot(1));
        EXPECT_EQ(saveNtripSettings(), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(savedSettings(), old);
        // The old file must be alone in its folder: a failed save may not leave a partly written
        // file beside it.
        EXPECT_EQ(card.listFolder("Program Files/VarnelGPS"), "ntripcfg.txt");
    }
}

// Without a key, a plain password of an old file cannot be protected either;
// an empty password needs no key.
TEST_F(SettingsFile, WithoutAKeyOnlyEmptyPasswordsAreWritten) {
    // Nothing has been loaded in this test, so there is no protected form that a save could reuse.
    key.useKeyFile("short.key");
    std::ofstream(key.path()) << "not a key";
    setText(ntripSettings.operators[0].name, "O");
    ntripSettings.operatorCount = 1;
    EXPECT_EQ(saveNtripSettings(), 1);
    // The counterpart of the exact-lines test: with no usable key an empty password becomes an
    // empty element, and the save succeeds.
    EXPECT_NE(savedSettings().find("<name>O</name>\r\n<server></server>\r\n<user></user>\r\n<password></password>\r\n"),
              std::string::npos);

    const std::string old = config(kOneServer);
    writeSettings(old);
    // operatorCount is still 1, so this password is part of the next save and makes it fail.
    setText(ntripSettings.operators[0].password, "geheim");
    EXPECT_EQ(saveNtripSettings(), 0);
    EXPECT_EQ(savedSettings(), old);
}

TEST_F(SettingsFile, AccentedValuesRoundTripByteForByte) {
    std::string high;
    // All 128 byte values from 0x80 to 0xff. They are spread over three fields as 49, 49 and 30
    // bytes, since one field holds no more than 49.
    for (int byte = 0x80; byte < 0x100; ++byte) high += static_cast<char>(byte);
    setText(ntripSettings.operators[0].name, high.substr(0, 49));
    setText(ntripSettings.operators[0].server, high.substr(49, 49));
    setText(ntripSettings.operators[0].user, high.substr(98));
    setText(ntripSettings.operators[0].password, "contrase\xf1" "a \x80\x81\x9d\xff");
    ntripSettings.operatorCount = 1;
    const NtripSettings saved = ntripSettings;
    saveNtripSettings();
    std::string written = savedSettings();
    // The bytes stand in the file as they are, with no conversion to another encoding.
    EXPECT_NE(written.find("<name>" + high.substr(0, 49) + "</name>"), std::string::npos);
    resetNtripSettings();
    ASSERT_EQ(loadNtripSettings(), 1);
    expectSameSettings(ntripSettings, saved);
}

TEST_F(SettingsFile, LessThanNeverReachesTheFile) {
    // Every '<' is dropped at saving, wherever it stands: "<a<b<" becomes "ab". Left in, it would
    // be read as the start of the end tag.
    setText(ntripSettings.servers[0].name, "<a<b<");
    // Only the '<' goes, so "host</ip>" becomes "host/ip>". The '>' does no harm inside a value
    // and is read back.
    setText(ntripSettings.servers[0].ip, "host</ip>");
    setText(ntripSettings.servers[0].port, "2101");
    ntripSettings.serverCount = 1;
    ntripSettings.hasCurrent = 1;
    setText(ntripSettings.user, "<user>");
    setText(ntripSettings.auth, "no");
    saveNtripSettings();
    std::string written = savedSettings();
    EXPECT_NE(written.find("<name>ab</name>"), std::string::npos) << written;
    EXPECT_NE(written.find("<ip>host/ip></ip>"), std::string::npos) << written;
    resetNtripSettings();
    ASSERT_EQ(loadNtripSettings(), 1);
    EXPECT_EQ(text(ntripSettings.servers[0].name), "ab");
    EXPECT_EQ(text(ntripSettings.servers[0].ip), "host/ip>");
    EXPECT_EQ(text(ntripSettings.user), "user>");
}

TEST_F(SettingsFile, AuthOtherThanYesOrNoIsWrittenAsNo) {
    ntripSettings.hasCurrent = 1;  // a current section without auth leaves auth empty
    saveNtripSettings();
    EXPECT_NE(savedSettings().find("<auth value=\"no\">\r\n"), std::string::npos);
    EXPECT_EQ(loadNtripSettings(), 1);
    EXPECT_EQ(text(ntripSettings.auth), "no");
}

TEST_F(SettingsFile, CountsBeyondTheSlotsAreNeverWrittenPastThem) {
    fillSettings(ntripSettings, kMaxOperators, kMaxServers, false);
    // Counts on both sides of the valid range: 25 is cut to the table size and -3 is treated as 0,
    // so no slot outside the tables is touched.
    ntripSettings.operatorCount = 25;
    ntripSettings.serverCount = -3;
    saveNtripSettings();
    EXPECT_EQ(loadNtripSettings(), 1);
    EXPECT_EQ(ntripSettings.operatorCount, kMaxOperators);
    EXPECT_EQ(ntripSettings.serverCount, 0);
}

TEST_F(SettingsFile, SaveReplacesTheWholeFile) {
    // The old file is far longer than the new one, so writing over its start without dropping the
    // rest would leave "old tail" behind.
    writeSettings(config(kOneServer) + std::string(5000, ' ') + "old tail");
    saveNtripSettings();
    EXPECT_EQ(savedSettings(), "<config>\r\n<operators>\r\n</operators>\r\n<servers>\r\n</servers>\r\n</config>\r\n");
    // Nothing but the settings file may remain in the folder after a successful save.
    EXPECT_EQ(card.listFolder("Program Files/VarnelGPS"), "ntripcfg.txt");
}

TEST_F(SettingsFile, SaveThatCannotFinishKeepsTheOldFile) {
    const std::string old = config(kOneServer);
    writeSettings(old);
    // Full tables need far more than the 100 bytes allowed below, so the write has to fail
    // partway.
    fillSettings(ntripSettings, kMaxOperators, kMaxServers, true);
    std::string made;
    // Made now because a key is a file too: under the limit, making it could fail first, and the
    // test would no longer be about the settings file.
    ASSERT_TRUE(protectCredential("x", made));  // the key exists before the limit
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 100;
    // Going over the limit raises SIGXFSZ, which by default ends the process; with it ignored, the
    // write fails with an error that the save can handle.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    saveNtripSettings();
    // Restored before any check, since the limit holds for every file this process writes.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(savedSettings(), old);
    EXPECT_EQ(card.listFolder("Program Files/VarnelGPS"), "ntripcfg.txt");
}

TEST_F(SettingsFile, SaveWithoutTheFolderCreatesNothing) {
    // Removes the folder that SetUp made, parent included, so a save that created either would be
    // noticed.
    std::filesystem::remove_all(card.host("Program Files"));
    saveNtripSettings();
    EXPECT_FALSE(card.exists("Program Files"));
}

TEST_F(SettingsFile, NothingIsPrinted) {
    fillSettings(ntripSettings, 3, 3, true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    saveNtripSettings();
    loadNtripSettings();
    // The second load cannot open the passwords just saved, and that too must pass without a
    // message.
    key.useKeyFile("missing/credentials.key");
    loadNtripSettings();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
