// SPDX-License-Identifier: BSD-2-Clause
// Settings a surveyor can make and trust, through libgnsslink.so alone: a
// fresh card set up in the dialogs, a card provisioned by gnsslink-settings,
// a card moved to a machine without its key, switching casters, a
// write-protected card, and script or transcript paths that are no regular
// files. The dialogs are shown to a script (GNSSLINK_UI=script:PATH).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "caster.h"
#include "fixtures.h"
#include "harness.h"

namespace {

const std::string kSettingsFolder = "/Program Files/VarnelGPS";

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs gnsslink-settings (its environment is this process's) with input on
// its standard input.
ToolRun runTool(const Workspace& space, const std::vector<std::string>& arguments, const std::string& input = "") {
    const std::string in = space.path("tool.in"), out = space.path("tool.out"), err = space.path("tool.err");
    std::ofstream(in, std::ios::binary) << input;
    pid_t pid = fork();
    if (pid == 0) {
        int fdIn = open(in.c_str(), O_RDONLY), fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdErr, 2);
        std::vector<std::string> words = {"/bin/sh", "-c", std::string(GNSSLINK_SETTINGS_PATH) + " \"$@\"", "tool"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ToolRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

// Files of the scripted runs.
class CardFlow : public ScriptedRover {
protected:
    void SetUp() override {
        ScriptedRover::SetUp();
        setenv("GNSSLINK_LOG", ("file:" + space.path("diagnostics")).c_str(), 1);
    }

    std::string settingsPath() const { return space.card() + kSettingsFolder + "/ntripcfg.txt"; }
    std::string settingsText() const { return readFile(settingsPath()); }

    // A caster and an operator on the card, with the current selection made
    // by gnsslink-settings alone.
    void provision(const Caster& caster, const std::string& name = "Test caster") {
        ASSERT_EQ(runTool(space, {"add-server", name, caster.host(), std::to_string(caster.port())}).status, 0);
        ASSERT_EQ(runTool(space, {"add-operator", "internet", "internet", "apnuser", "--password-stdin"},
                          "apn-secreto\n").status, 0);
        ToolRun select = runTool(space, {"select", "--server", "0", "--operator", "0", "--user", caster.user(),
                                         "--password-stdin"},
                                 caster.password() + "\n");
        ASSERT_EQ(select.status, 0) << select.err;
    }

    std::string diagnostics() const { return readFile(space.path("diagnostics")); }
};

// A fresh card: casters and operators in the file but no current section.
// The dialogs alone make the selection and reach the stream.
TEST_F(CardFlow, AFileWithoutACurrentSelectionReachesAStreamThroughTheDialogsAlone) {
    Caster caster;
    space.writeNtripSettingsWithoutSelection(caster.host(), caster.port());
    const std::string script = "dialog 105\n"
                               "wait 1026 \"<none>\"\n"
                               "click 1000\n"
                               "dialog 107\n"
                               "select 1021 \"Test caster\"\n"
                               "select 1022 \"internet\"\n"
                               "type 1019 \"" + caster.user() + "\"\n"
                               "type 1020 \"" + caster.password() + "\"\n"
                               "check 1025 1\n"
                               "click 1018\n" +
                               std::string(kNtripFlowScript);
    ASSERT_EQ(runScript(script), 1) << transcript() << diagnostics();
    EXPECT_TRUE(holds(transcript(), "105 1026 text \"Servidor: Test caster\"")) << transcript();
    EXPECT_TRUE(holds(settingsText(), "<current>")) << "saved as the current selection";
    EXPECT_FALSE(holds(settingsText(), caster.password()));
}

// gnsslink-settings alone sets the card up; the library reads it back and
// reaches the stream.
TEST_F(CardFlow, ACardProvisionedByGnsslinkSettingsReachesAStream) {
    Caster caster;
    provision(caster);
    ToolRun list = runTool(space, {"list"});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const std::string& part : {std::string("0 \"Test caster\" host \"") + caster.host(),
                                    std::string("user \"") + caster.user() + "\", password ****",
                                    std::string("0 \"internet\" apn \"internet\" user \"apnuser\" password ****")})
        EXPECT_TRUE(holds(list.out, part)) << part << "\n" << list.out;
    EXPECT_FALSE(holds(list.out + settingsText(), caster.password()));
    EXPECT_FALSE(holds(list.out + settingsText(), "apn-secreto"));
    EXPECT_EQ(runTool(space, {"check"}).status, 0);
    ASSERT_EQ(runScript(kNtripFlowScript), 1) << transcript() << diagnostics();
}

// The card on a machine without the key that sealed its passwords: nothing
// is sent (no empty password reaches the modem or the caster), the user is
// told, the diagnostics name the cause, and the sealed passwords survive a
// save, so the card works again where its key is.
TEST_F(CardFlow, ACardMovedToAnotherKeyStopsBeforeTheModemAndKeepsItsPasswords) {
    Caster caster;
    provision(caster);
    const std::string before = settingsText();
    setenv("GNSSLINK_KEY_FILE", space.path("elsewhere/credentials.key").c_str(), 1);
    const std::string script = "dialog 105\n"
                               "click 1001\n"
                               "message \"La contraseña guardada no se puede leer\" ok\n"
                               "click 1000\n"
                               "dialog 107\n"
                               "click 1018\n"
                               "dialog 105\n"
                               "click 1002\n";
    ASSERT_EQ(runScript(script), 0) << transcript();
    std::string t = transcript();
    EXPECT_TRUE(holds(t, "message box \"ERROR\" \"La contraseña guardada no se puede leer; escríbala de nuevo en "
                         "Configurar\" ok")) << t;
    EXPECT_FALSE(holds(t, "failed")) << t;
    EXPECT_FALSE(holds(t, "105 1022 text \"Conectando")) << t;
    EXPECT_FALSE(holds(sim->log(), "$VRS")) << "the modem was never reached\n" << sim->log();
    std::string d = diagnostics();
    EXPECT_TRUE(holds(d, "nothing is sent")) << d;
    EXPECT_TRUE(holds(d, "the key file is not there")) << d;
    EXPECT_FALSE(holds(d, caster.password())) << d;
    EXPECT_EQ(settingsText(), before) << "the save wrote the sealed texts back as they were";

    setenv("GNSSLINK_KEY_FILE", space.path("credentials.key").c_str(), 1);
    ToolRun check = runTool(space, {"check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Another caster chosen in dialog 107 without typing: the first caster's
// credentials are emptied, so the second one (which would take them) is
// asked without them and refuses the stream.
TEST_F(CardFlow, SwitchingCastersSendsNoneOfTheFirstCastersCredentials) {
    Caster first;
    CasterOptions secondOptions;
    secondOptions.user = first.user();
    secondOptions.password = first.password();
    Caster second(secondOptions);
    provision(first, "First caster");
    ASSERT_EQ(runTool(space, {"add-server", "Second caster", second.host(), std::to_string(second.port())}).status, 0);
    const std::string script = "dialog 105\n"
                               "click 1000\n"
                               "dialog 107\n"
                               "select 1021 \"Second caster\"\n"
                               "click 1018\n"
                               "dialog 105\n"
                               "wait 1026 \"Second caster\"\n"
                               "click 1001\n"
                               "dialog 106\n"
                               "select 1024 \"MAD0\"\n"
                               "click 1001\n"
                               "message \"Fallo en la configuracion\" ok\n"
                               "click 1017\n"
                               "dialog 105\n"
                               "click 1002\n";
    ASSERT_EQ(runScript(script), 0) << transcript();
    std::string t = transcript();
    EXPECT_TRUE(holds(t, "107 1019 text \"\"")) << t;
    EXPECT_TRUE(holds(t, "message box \"ERROR\" \"Fallo en la configuracion\" ok")) << t;
    EXPECT_FALSE(holds(t, "failed")) << t;
    ToolRun list = runTool(space, {"list"});
    EXPECT_TRUE(holds(list.out, "current: server 1, operator 0, auth yes, user \"\", password (empty)")) << list.out;
}

// Makes a folder read-only for this process while it lives: a read-only
// bind mount in a mount namespace of this thread (as root, whom modes do not
// stop), or the modes (as anyone else). made() is false when neither can be
// had.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string folder) : folder_(std::move(folder)) {
        if (geteuid() != 0) {
            setModes(0555, 0444);
            made_ = true;
        } else {
            made_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
            mounted_ = made_;
            made_ = made_ && mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        }
    }
    ~ReadOnlyFolder() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
        if (geteuid() != 0) setModes(0755, 0644);
    }
    bool made() const { return made_; }

private:
    void setModes(mode_t folders, mode_t files) {
        chmod(folder_.c_str(), folders | S_IWUSR);  // to walk and change it
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_))
            chmod(entry.path().c_str(), entry.is_directory() ? (folders | S_IWUSR) : files);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_))
            if (entry.is_directory()) chmod(entry.path().c_str(), folders);
        chmod(folder_.c_str(), folders);
    }
    std::string folder_;
    bool made_ = false;
    bool mounted_ = false;
};

// A write-protected card still gives the library its receivers and casters;
// only a save fails, with the message box that says so.
TEST_F(CardFlow, AReadOnlyCardKeepsItsReceiversAndCastersAndOnlyTheSaveFails) {
    Caster caster;
    provision(caster);
    const std::string before = settingsText();
    ReadOnlyFolder readOnly(space.card());
    if (!readOnly.made()) GTEST_SKIP() << "no read-only mount can be made here";
    const std::string script = "dialog 105\n"
                               "wait 1026 \"Servidor: Test caster\"\n"
                               "click 1000\n"
                               "dialog 107\n"
                               "click 1018\n"
                               "message \"No se pudo guardar la configuración NTRIP\" ok\n"
                               "dialog 105\n"
                               "click 1002\n";
    ASSERT_EQ(runScript(script), 0) << transcript();
    EXPECT_FALSE(holds(transcript(), "failed")) << transcript();
    EXPECT_EQ(library.checkRoverStatus(), BtOnline) << "the pairing file was read";
    EXPECT_EQ(settingsText(), before);
    library.DllUnload();
    loaded = false;
}

// ---- script and transcript files that are no regular files ----

struct OddFileCase {
    const char* what;
    bool transcript;  // the odd file is the transcript (else the script)
    const char* kind;  // "fifo", "zero" or "sparse"
    const char* diagnostic;
};

class OddFile : public ::testing::TestWithParam<OddFileCase> {};

// Neither a FIFO, nor /dev/zero, nor a 1 GiB sparse file holds up
// configureNtrip or the unload: each is refused at the first dialog with a
// line in the diagnostics, without being read.
TEST_P(OddFile, IsRefusedAtTheFirstDialogWithoutBlocking) {
    const OddFileCase& c = GetParam();
    Workspace space;
    std::string odd = space.path("odd");
    if (std::string(c.kind) == "fifo") {
        ASSERT_EQ(mkfifo(odd.c_str(), 0600), 0);
    } else if (std::string(c.kind) == "zero") {
        odd = "/dev/zero";
    } else {
        int fd = open(odd.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);  // 1 GiB: off_t is 32 bits on armhf
        close(fd);
    }
    std::ofstream(space.path("script")) << "dialog 105\nclick 1002\n";
    const std::string script = c.transcript ? space.path("script") : odd;
    setenv("GNSSLINK_UI", ("script:" + script).c_str(), 1);
    if (c.transcript) setenv("GNSSLINK_UI_TRANSCRIPT", odd.c_str(), 1);
    setenv("GNSSLINK_LOG", ("file:" + space.path("diagnostics")).c_str(), 1);
    Library library;
    auto configureNtrip = reinterpret_cast<int (*)(HWND__*, int)>(library.symbol("_Z14configureNtripP6HWND__i"));
    ASSERT_NE(configureNtrip, nullptr);
    library.DllLoad();
    auto result = std::async(std::launch::async, [&] {
        int r = configureNtrip(nullptr, 1);
        library.DllUnload();
        return r;
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "blocked";
    EXPECT_EQ(result.get(), 0);
    std::string d = readFile(space.path("diagnostics"));
    EXPECT_TRUE(holds(d, c.diagnostic)) << d;
}

INSTANTIATE_TEST_SUITE_P(
    ScriptFiles, OddFile,
    ::testing::Values(OddFileCase{"ScriptFifo", false, "fifo", "is not a regular file"},
                      OddFileCase{"ScriptDevZero", false, "zero", "is not a regular file"},
                      OddFileCase{"ScriptSparse1GiB", false, "sparse", "is larger than 1 MB"},
                      OddFileCase{"TranscriptFifo", true, "fifo", "GNSSLINK_UI_TRANSCRIPT"},
                      OddFileCase{"TranscriptDevZero", true, "zero", "is not a regular file"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// ---- secrets in core dumps ----

bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// The kernel writes a dump as a file in the dumping process's folder only
// when the pattern names no program ("|...") and no other folder.
bool coresLandInTheWorkingFolder() {
    std::string pattern = readFile("/proc/sys/kernel/core_pattern");
    return !pattern.empty() && pattern[0] != '|' && pattern.find('/') == std::string::npos;
}

std::string coreIn(const std::string& folder) {
    if (!std::filesystem::is_directory(folder)) return {};
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) return entry.path();
    return {};
}

// The way an attacker looks: the kernel's core dump of a host that ran the
// whole flow, searched for every secret and the Base64 form of the
// credentials, at every stage. The NTRIP user name is not among them: dialog
// 105 shows it on its authentication line.
TEST(CoreDump, HoldsNoSecretAtAnyStageOfTheFlow) {
#ifdef GNSSLINK_UNDER_EMULATOR
    GTEST_SKIP() << "qemu-user does not apply MADV_DONTDUMP";
#endif
    if (underSanitizer()) GTEST_SKIP() << "a sanitizer's process leaves no core dump";
    if (!coresLandInTheWorkingFolder()) GTEST_SKIP() << "core dumps go to a program or another folder here";
    Workspace space;
    CasterOptions options;
    options.user = "agrimensor7";
    options.password = "Zq8-clave-Kx3";
    Caster caster(options);
    const std::string apnUser = "apnuser-Vw4", apnPassword = "apnclave-Tj9";
    Simulator sim({"--time-scale", "0.1", "--box",
                   "name=rover,modem=v04,transport=bt:" + space.radio() + ":0011223344AA"},
                  space.path("sim.log"));
    ASSERT_TRUE(sim.waitReady(1));
    space.writePairingFile(Workspace::pairingRecord(0, ScriptedRover::kRover, 0, 0));
    ASSERT_EQ(runTool(space, {"add-server", "Test caster", caster.host(), std::to_string(caster.port())}).status, 0);
    ASSERT_EQ(runTool(space, {"add-operator", "internet", "internet", apnUser, "--password-stdin"},
                      apnPassword + "\n").status, 0);
    ASSERT_EQ(runTool(space, {"select", "--server", "0", "--operator", "0", "--user", caster.user(),
                              "--password-stdin"},
                      caster.password() + "\n").status, 0);
    std::ofstream(space.path("script")) << kNtripFlowScript;
    setenv("GNSSLINK_UI", ("script:" + space.path("script")).c_str(), 1);
    setenv("GNSSLINK_LOG", ("file:" + space.path("diagnostics")).c_str(), 1);
    const std::string transcript = space.path("transcript");
    setenv("GNSSLINK_UI_TRANSCRIPT", transcript.c_str(), 1);
    std::filesystem::create_directories(space.path("stages"));

    ToolRun host;
    {
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(space.path("host.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            execl(GNSSLINK_DUMP_HOST_PATH, GNSSLINK_DUMP_HOST_PATH, GNSSLINK_LIBRARY_PATH, transcript.c_str(),
                  space.path("stages").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        host.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        host.out = readFile(space.path("host.out"));
    }
    ASSERT_EQ(host.status, 0) << host.out << readFile(transcript) << readFile(space.path("diagnostics"));

    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"the NTRIP password", caster.password()},
        {"the NTRIP credentials", caster.user() + ":" + caster.password()},
        {"their Base64 form", caster.basicCredentials()},
        {"the APN user", apnUser},
        {"the APN password", apnPassword},
    };
    for (const char* stage : {"dialog-open", "stream-request", "returned", "unloaded"}) {
        SCOPED_TRACE(stage);
        std::string core = coreIn(space.path("stages/") + stage);
        ASSERT_FALSE(core.empty()) << "no core dump";
        std::string bytes = readFile(core);
        // The search finds what ordinary memory holds: the environment.
        EXPECT_TRUE(holds(bytes, "GNSSLINK_UI_TRANSCRIPT=" + transcript)) << "the dump is searchable";
        for (const auto& [what, secret] : secrets) EXPECT_FALSE(holds(bytes, secret)) << what;
        std::filesystem::remove(core);
    }
}

}  // namespace

namespace {

// ---- gnsslink-settings on its own ----

class SettingsTool : public ::testing::Test {
protected:
    std::string settingsPath() const { return space.card() + kSettingsFolder + "/ntripcfg.txt"; }
    ToolRun tool(const std::vector<std::string>& arguments, const std::string& input = "") {
        return runTool(space, arguments, input);
    }
    Workspace space;
};

// Every command once, and the result read back by the library: dialog 105
// shows the selection the tool made.
TEST_F(SettingsTool, EditsRoundTripAndTheLibraryReadsThemBack) {
    ASSERT_EQ(tool({"add-server", "Uno", "10.0.0.1", "2101"}).status, 0);
    ASSERT_EQ(tool({"add-server", "Caster España", "caster.example.es", "2102"}).status, 0);
    ASSERT_EQ(tool({"edit-server", "1", "--port", "2103"}).status, 0);
    ASSERT_EQ(tool({"delete-server", "0"}).status, 0);
    ASSERT_EQ(tool({"add-operator", "Movi", "apn.movi", "mu", "--password-stdin"}, "mp1\n").status, 0);
    ASSERT_EQ(tool({"add-operator", "Voda", "apn.voda", "vu", "--password-stdin"}, "vp1\n").status, 0);
    ASSERT_EQ(tool({"edit-operator", "1", "--apn", "apn.voda.es", "--password-stdin"}, "vp2\n").status, 0);
    ASSERT_EQ(tool({"delete-operator", "0"}).status, 0);
    ASSERT_EQ(tool({"select", "--server", "0", "--operator", "0", "--user", "jose", "--auth", "no",
                    "--password-stdin"},
                   "s3creto\n").status,
              0);
    ToolRun list = tool({"list"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.substr(list.out.find('\n') + 1),
              "current: server 0, operator 0, auth no, user \"jose\", password ****\n"
              "servers: 1\n"
              "  0 \"Caster España\" host \"caster.example.es\" port \"2103\"\n"
              "operators: 1\n"
              "  0 \"Voda\" apn \"apn.voda.es\" user \"vu\" password ****\n");
    EXPECT_EQ(readFile(settingsPath()).find("s3creto"), std::string::npos);
    EXPECT_EQ(tool({"check"}).status, 0);

    std::ofstream(space.path("script")) << "dialog 105\n"
                                           "wait 1026 \"Servidor: Caster España\"\n"
                                           "wait 201 \"Autorización: no\"\n"
                                           "wait 1027 \"Operador: Voda\"\n"
                                           "click 1002\n";
    setenv("GNSSLINK_UI", ("script:" + space.path("script")).c_str(), 1);
    setenv("GNSSLINK_UI_TRANSCRIPT", space.path("transcript").c_str(), 1);
    Library library;
    auto configureNtrip = reinterpret_cast<int (*)(HWND__*, int)>(library.symbol("_Z14configureNtripP6HWND__i"));
    ASSERT_NE(configureNtrip, nullptr);
    library.DllLoad();
    EXPECT_EQ(configureNtrip(nullptr, 1), 0);
    library.DllUnload();
    std::string t = readFile(space.path("transcript"));
    EXPECT_TRUE(holds(t, "step 5 line 5 done: click 1002")) << t;
    EXPECT_FALSE(holds(t, "failed")) << t;
}

struct ToolCase {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    const char* says;  // on standard error
};

class ToolRefusals : public SettingsTool, public ::testing::WithParamInterface<ToolCase> {};

// What the dialogs and the builders refuse is refused (1) and bad arguments
// are told apart (2); either way the file stays as it was.
TEST_P(ToolRefusals, LeaveTheFileAsItWas) {
    const ToolCase& c = GetParam();
    ASSERT_EQ(tool({"add-server", "Uno", "10.0.0.1", "2101"}).status, 0);
    ASSERT_EQ(tool({"add-operator", "Movi", "apn.movi", "mu", "--password-stdin"}, "mp\n").status, 0);
    const std::string before = readFile(settingsPath());
    ToolRun run = tool(c.arguments, c.input);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(holds(run.err, c.says)) << run.err;
    EXPECT_EQ(readFile(settingsPath()), before);
}

const std::string k49(49, 'x');

INSTANTIATE_TEST_SUITE_P(
    SettingsTool, ToolRefusals,
    ::testing::Values(
        ToolCase{"NoCommand", {}, "", 2, "a command is missing"},
        ToolCase{"UnknownCommand", {"frobnicate"}, "", 2, "unknown command frobnicate"},
        ToolCase{"UnknownOption", {"edit-server", "0", "--colour", "red"}, "", 2, "unknown option --colour"},
        ToolCase{"NumberThatIsNone", {"delete-server", "first"}, "", 2, "must be an entry number"},
        ToolCase{"MissingArgument", {"add-server", "Dos", "10.0.0.2"}, "", 2, "usage: gnsslink-settings add-server"},
        ToolCase{"SelectWithoutUser", {"select", "--server", "0", "--operator", "0"}, "", 2, "needs --server"},
        ToolCase{"AuthNeitherYesNorNo",
                 {"select", "--server", "0", "--operator", "0", "--user", "u", "--auth", "si"}, "", 2, "--auth"},
        ToolCase{"PasswordOnTheCommandLine", {"add-operator", "O", "apn", "u", "--password", "clave"}, "", 2,
                 "--password is for edit-operator only"},
        ToolCase{"HostWithAQuote", {"add-server", "Dos", "bad\"host", "2101"}, "", 1,
                 "ERROR: Dirección o puerto del servidor no válidos"},
        ToolCase{"PortOutOfRange", {"edit-server", "0", "--port", "70000"}, "", 1,
                 "ERROR: Dirección o puerto del servidor no válidos"},
        ToolCase{"ApnWithALineEnd", {"edit-operator", "0", "--apn", "apn\r\nAT"}, "", 1,
                 "ERROR: Datos del operador no válidos"},
        ToolCase{"ValueOf49Characters", {"add-server", k49, "10.0.0.2", "2101"}, "", 1, "more than 48 characters"},
        ToolCase{"ValueWithLessThan", {"edit-server", "0", "--name", "a<b"}, "", 1, "\"<\""},
        ToolCase{"CharacterOutsideTheCodePage", {"edit-server", "0", "--name", "\xe2\x82\xac\xe4\xb8\xad"}, "", 1,
                 "Windows-1252"},
        ToolCase{"NoSuchServer", {"edit-server", "3", "--port", "2102"}, "", 1, "there is no server 3"},
        ToolCase{"NoSuchOperator", {"select", "--server", "0", "--operator", "1", "--user", "u", "--password-stdin"},
                 "p\n", 1, "there is no operator 1"},
        ToolCase{"PasswordTooLong", {"select", "--server", "0", "--operator", "0", "--user", "u", "--password-stdin"},
                 std::string(49, 'p') + "\n", 1, "more than 48 characters"}),
    [](const auto& info) { return std::string(info.param.what); });

// A file that does not load is never overwritten; check names what the
// builders would refuse with the dialogs' texts.
TEST_F(SettingsTool, AFileThatDoesNotLoadIsLeftAloneAndCheckNamesWhatWouldBeRefused) {
    std::filesystem::create_directories(space.card() + kSettingsFolder);
    std::ofstream(settingsPath(), std::ios::binary) << "<config>\r\n<servers>\r\n<sv num=0>\r\n<name>Uno";
    const std::string cut = readFile(settingsPath());
    ToolRun add = tool({"add-server", "Dos", "10.0.0.2", "2101"});
    EXPECT_EQ(add.status, 1);
    EXPECT_TRUE(holds(add.err, "does not load")) << add.err;
    EXPECT_EQ(readFile(settingsPath()), cut);

    std::ofstream(settingsPath(), std::ios::binary)
        << "<config>\r\n<operators>\r\n<op num=0>\r\n<name>Movi</name>\r\n<server>apn\"x</server>\r\n"
           "<user></user>\r\n<password></password>\r\n</op>\r\n</operators>\r\n<servers>\r\n<sv num=0>\r\n"
           "<name>Uno</name>\r\n<ip>10.0.0.1</ip>\r\n<port>21o1</port>\r\n</sv>\r\n</servers>\r\n</config>\r\n";
    ToolRun check = tool({"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(holds(check.out, "server 0 \"Uno\": ERROR: Dirección o puerto del servidor no válidos")) << check.out;
    EXPECT_TRUE(holds(check.out, "operator 0 \"Movi\": ERROR: Datos del operador no válidos")) << check.out;
    EXPECT_TRUE(holds(check.out, "no current selection")) << check.out;
}

TEST_F(SettingsTool, HelpAndVersion) {
    ToolRun help = tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(holds(help.out, "Usage: gnsslink-settings COMMAND")) << help.out;
    ToolRun version = tool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(holds(version.out, "gnsslink-settings ")) << version.out;
}

}  // namespace

namespace {

// The password asked for on the terminal is not echoed, and what was typed
// is what the library's sealing holds.
TEST_F(SettingsTool, APasswordAskedForOnTheTerminalIsNotEchoed) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", GNSSLINK_SETTINGS_PATH " add-operator Movi apn.movi mu", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    auto readUntil = [&](const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buffer[256];
        while (!holds(seen, text) && std::chrono::steady_clock::now() < deadline) {
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            seen.append(buffer, static_cast<size_t>(got));
        }
        return holds(seen, text);
    };
    ASSERT_TRUE(readUntil("Access-point password: ")) << seen;
    struct termios modes {};
    ASSERT_EQ(tcgetattr(master, &modes), 0);
    EXPECT_EQ(modes.c_lflag & ECHO, 0u) << "echo is off while the password is typed";
    const std::string typed = "tecleada-9\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    readUntil("operator 0 added");
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_FALSE(holds(seen, "tecleada-9")) << seen;
    EXPECT_TRUE(holds(tool({"list"}).out, "user \"mu\" password ****"));
    EXPECT_FALSE(holds(readFile(settingsPath()), "tecleada-9"));
}

}  // namespace
