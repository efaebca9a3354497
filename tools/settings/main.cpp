// SPDX-License-Identifier: BSD-2-Clause
// gnsslink-settings: provisions the NTRIP settings file of a storage card
// without the dialogs, for integrators and support staff. It works through
// the library's own settings model, writer and sealing of passwords (the
// same sources, linked in), so what it writes is what the library reads, and
// it refuses what the dialogs and the connection builders refuse.
//
// Exit status: 0 done, 1 refused (a value, the file, a check that found
// problems), 2 bad arguments.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gsm/connection_params.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "platform/text.h"
#include "platform/utf.h"
#include "settings/ntrip_settings.h"

namespace {

// Turns one command line into one operation on the settings file. run() looks the command up in a
// table and has parse() split the words; the command's function then checks its arguments, loads
// the card into the library's global model, works on it there and, if it changes anything, writes
// the whole model back with saveCard(). The save comes after the checks, so a refusal before it
// leaves the file as it was. Problems travel as two exception types, BadArguments and Refused,
// which main() turns into the exit status before it clears the model.
constexpr int kDone = 0;
// check() also returns this without throwing, when it has printed at least one problem.
constexpr int kRefused = 1;
constexpr int kBadArguments = 2;

// What a dialog's edit field gives the model at most.
constexpr size_t kFieldChars = 48;
// A password line typed or piped in; more than a field takes is refused.
constexpr size_t kPasswordLineBytes = 256;

// The dialogs' own texts for what the connection builders refuse.
constexpr const char* kServerRefusedText = "ERROR: Direcci\u00f3n o puerto del servidor no v\u00e1lidos";
constexpr const char* kOperatorRefusedText = "ERROR: Datos del operador no v\u00e1lidos";
// check() reports this instead of kOperatorRefusedText for a sealed password that cannot be
// opened, because the model holds such a password as empty and the builders' check would judge the
// wrong thing.
constexpr const char* kPasswordUnreadableText =
    "La contrase\u00f1a guardada no se puede leer; escr\u00edbala de nuevo en Configurar";

// The options named here are repeated in the command table of run() and in the usage strings
// passed to expectPositional(), so a change to a command's arguments has to be made in all three
// places.
const char kUsage[] =
    "Usage: gnsslink-settings COMMAND [ARGUMENTS]\n"
    "       gnsslink-settings --help | --version\n"
    "\n"
    "Sets up the NTRIP settings file (ntripcfg.txt) of the storage card that\n"
    "GNSSLINK_STORAGE_CARD names, as the library's dialogs would. Passwords are\n"
    "sealed with the key of GNSSLINK_KEY_FILE and never taken from the command\n"
    "line: they are asked for without echo on the terminal, or read as one line\n"
    "from standard input with --password-stdin.\n"
    "\n"
    "Commands (N is an entry's number, as list shows it):\n"
    "  list                                 the selection and both tables (passwords as ****)\n"
    "  add-server NAME HOST PORT            a new NTRIP caster\n"
    "  edit-server N [--name NAME] [--host HOST] [--port PORT]\n"
    "  delete-server N\n"
    "  add-operator NAME APN USER [--password-stdin]\n"
    "                                       a new GSM operator and its access-point password\n"
    "  edit-operator N [--name NAME] [--apn APN] [--user USER] [--password | --password-stdin]\n"
    "  delete-operator N\n"
    "  select --server N --operator N --user USER [--auth yes|no] [--password-stdin]\n"
    "                                       the current selection and the NTRIP password\n"
    "  check                                every value the library would refuse\n"
    "\n"
    "Options:\n"
    "  --password-stdin   read the password as one line from standard input\n"
    "  --password         (edit-operator) ask for a new access-point password\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 refused (nothing is changed), 2 bad arguments.\n";

// Thrown for mistakes in the command line itself; main() prints the text and exits with 2.
struct BadArguments {
    std::string why;
};
// Thrown when the arguments are well formed but a value, a table or the file does not allow the
// operation; main() puts "refused:" before the text and exits with 1.
struct Refused {
    std::string why;
};

// ---------------------------------------------------------------------------
// Texts: the model holds the device's ANSI code page, the terminal UTF-8.

std::string ansiToUtf8(const char* text) {
    size_t bytes = std::strlen(text);
    // A code page byte yields at most one UTF-16 unit, so as many units as bytes are enough. A
    // failed conversion gives an empty text rather than an error, since the result is only for
    // display.
    std::u16string wide(bytes, u'\0');
    int error = 0;
    int units = ansiToUtf16(text, bytes, wide.data(), wide.size(), &error);
    wide.resize(units < 0 ? 0 : static_cast<size_t>(units));
    return utf16ToUtf8(wide);
}

// A value for the model, refused as the dialogs would: longer than an edit
// field takes, a "<" (the file has no escape for it), or a character the
// device's code page lacks.
std::string modelValue(std::string_view what, std::string_view utf8) {
    // Malformed UTF-8 shows up as U+FFFD in the converted text, which is what the next test looks
    // for. A U+FFFD that was really typed is refused by the same test.
    std::u16string wide = utf8ToUtf16(utf8);
    if (wide.find(u'\uFFFD') != std::u16string::npos)
        throw Refused{std::string(what) + " is not valid UTF-8"};
    // The size is in UTF-16 units, so a character outside the basic plane counts as two: 47 plain
    // letters and one emoji make 49 and are refused.
    if (wide.size() > kFieldChars)
        throw Refused{std::string(what) + " has more than 48 characters (the dialogs take at most 48)"};
    if (wide.find(u'<') != std::u16string::npos) throw Refused{std::string(what) + " holds \"<\", which the file cannot keep"};
    // Two bytes for each unit and one spare: 48 units get a buffer of 97 bytes, which is cut to
    // the converted length below.
    std::string ansi(2 * wide.size() + 1, '\0');
    int error = 0;
    int bytes = utf16ToAnsi(wide.data(), wide.size(), ansi.data(), ansi.size(), &error);
    if (bytes < 0) throw Refused{std::string(what) + " cannot be converted"};
    ansi.resize(static_cast<size_t>(bytes));
    // The conversion may put a substitute in place of a character the code page lacks and still
    // succeed. Converting back and comparing exposes this: a Greek omega that became "?" returns
    // as "?" and no longer equals the input.
    std::u16string back(ansi.size(), u'\0');
    int units = ansiToUtf16(ansi.data(), ansi.size(), back.data(), back.size(), &error);
    if (units < 0 || back.substr(0, static_cast<size_t>(units)) != wide)
        throw Refused{std::string(what) + " holds a character the device's code page (Windows-1252) lacks"};
    return ansi;
}

// Fills a fixed char array of the model. N is deduced from the array, so a plain pointer does not
// compile here. At most N - 1 bytes are copied and the rest stays zero, which keeps the text
// terminated; a longer value is cut without notice, so lengths are checked by the callers'
// conversions first.
template <size_t N>
void store(char (&field)[N], std::string_view value) {
    // The whole field is cleared, not just terminated, so that no tail of a longer old value, such
    // as a previous password, remains behind a shorter new one. The value must therefore not point
    // into the field itself.
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), std::min(value.size(), N - 1));
}

// ---------------------------------------------------------------------------
// Passwords: never from the command line.

// Strips the line end; a line longer than a field takes is refused.
void finishPasswordLine(SecretBuffer& line, size_t length) {
    // Trailing CR and LF are overwritten with zeros one at a time from the end, so "abc\r\n" of
    // length 5 becomes "abc" of length 3.
    char* text = line.data();
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
    // readLine() stops at size - 1 bytes, so a length that still reaches this after stripping
    // means the buffer filled up before the line ended. With 256 bytes, 254 characters and a
    // newline pass, while 255 characters are refused rather than cut.
    if (length + 1 >= line.size()) throw Refused{"the password is too long"};
}

// One line from a descriptor, byte by byte so that nothing after it is taken.
size_t readLine(int fd, SecretBuffer& line) {
    // Returns the number of bytes stored, with the newline counted if one came. End of input and a
    // read error both end the line, so a last line without a newline is accepted and an empty
    // input gives 0.
    size_t length = 0;
    while (length + 1 < line.size()) {
        char byte;
        ssize_t got = ::read(fd, &byte, 1);
        // A signal that interrupts the read is no end of input; the same byte is asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        line.data()[length++] = byte;
        if (byte == '\n') break;
    }
    return length;
}

// Asks on the terminal with echo off; the echo comes back whatever happens.
SecretBuffer askPassword(const char* prompt) {
    // The terminal is opened by name, so asking works even when standard input or output is
    // redirected. O_NOCTTY keeps the open from changing the process's controlling terminal.
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) throw BadArguments{"no terminal to ask for the password on; give it with --password-stdin"};
    struct termios saved {};
    // echoOff stays true only if the settings were both read and changed, so the restore further
    // down does not write back a structure that was never filled.
    bool echoOff = ::tcgetattr(tty, &saved) == 0;
    if (echoOff) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With ECHO off the Enter key would not show either; ECHONL still echoes the newline, so
        // later output starts on a line of its own.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also discards input typed before the prompt, so stray keys do not become part
        // of the password.
        echoOff = ::tcsetattr(tty, TCSAFLUSH, &quiet) == 0;
    }
    if (::write(tty, prompt, std::strlen(prompt)) < 0) { /* the prompt is a courtesy */ }
    SecretBuffer line(kPasswordLineBytes);
    // A failed allocation is not reported yet: the terminal has to be restored and closed first,
    // and a throw here would skip both.
    size_t length = line ? readLine(tty, line) : 0;
    // This comes before the two steps below that can throw, so a refused password does not leave
    // the terminal without echo.
    if (echoOff) ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    if (!line) throw Refused{"no secret memory for the password"};
    finishPasswordLine(line, length);
    return line;
}

// The buffer is checked before anything is read, so a failed allocation consumes no input.
SecretBuffer passwordFromStdin() {
    SecretBuffer line(kPasswordLineBytes);
    if (!line) throw Refused{"no secret memory for the password"};
    finishPasswordLine(line, readLine(STDIN_FILENO, line));
    return line;
}

// Gets the password by either route and returns it in the code page the model uses. The limits
// match those of modelValue(), but the work is done here because modelValue() would leave the text
// in ordinary strings.
SecretBuffer obtainPassword(bool fromStdin, const char* prompt) {
    SecretBuffer typed = fromStdin ? passwordFromStdin() : askPassword(prompt);
    // Into the model's code page, in secret memory too.
    std::u16string wide = utf8ToUtf16(typed.text());
    // Sized for two bytes per unit and a terminator: 48 characters give 97 bytes, of which the
    // conversion below is offered 96.
    SecretBuffer ansi(2 * wide.size() + 1);
    int error = 0;
    // The result is only noted here, not thrown, because the UTF-16 copy must be wiped first.
    bool fits = wide.size() <= kFieldChars && wide.find(u'\uFFFD') == std::u16string::npos &&
                wide.find(u'<') == std::u16string::npos;
    if (ansi && fits) fits = utf16ToAnsi(wide.data(), wide.size(), ansi.data(), ansi.size() - 1, &error) >= 0;
    // This copy lies in ordinary memory, unlike the two SecretBuffers, so it is overwritten by
    // hand before either throw below can leave the function.
    wipeSecretBytes(wide.data(), wide.size() * sizeof(char16_t));
    if (!ansi) throw Refused{"no secret memory for the password"};
    if (!fits) throw Refused{"the password has more than 48 characters, a \"<\" or is not valid UTF-8"};
    return ansi;
}

// ---------------------------------------------------------------------------
// Arguments

struct Arguments {
    // The words that are neither options nor option values, in the order given and without the
    // program and command names.
    std::vector<std::string> positional;
    // The keys keep their leading dashes, so lookups are written option("--name").
    std::vector<std::pair<std::string, std::string>> options;  // --name VALUE
    bool passwordStdin = false;
    bool askNewPassword = false;

    // Distinguishes an option that was not given (nullopt) from one given as an empty text, which
    // the edit commands take as a new empty value. parse() refuses repeats, so the first match is
    // the only one.
    std::optional<std::string> option(const std::string& name) const {
        for (const auto& [key, value] : options)
            if (key == name) return value;
        return std::nullopt;
    }
};

// valued: the options of the command that take a value.
Arguments parse(int argc, char** argv, int first, const std::vector<std::string>& valued, bool passwordOptions) {
    Arguments args;
    for (int i = first; i < argc; ++i) {
        std::string word = argv[i];
        // Password flags take no value. For a command without passwordOptions they fall through to
        // the "--" branch and are refused as unknown.
        if (word == "--password-stdin" && passwordOptions) {
            args.passwordStdin = true;
        } else if (word == "--password" && passwordOptions) {
            args.askNewPassword = true;
        } else if (word.starts_with("--")) {
            bool known = false;
            for (const std::string& name : valued) known = known || name == word;
            if (!known) throw BadArguments{"unknown option " + word};
            if (i + 1 >= argc) throw BadArguments{word + " needs a value"};
            if (args.option(word)) throw BadArguments{word + " is given twice"};
            // The next word is taken as the value whatever it looks like, and the increment keeps
            // the loop from reading it again: "--name A --port 2101" gives two pairs and no
            // positional words.
            args.options.emplace_back(word, argv[++i]);
        } else {
            args.positional.push_back(word);
        }
    }
    return args;
}

// The count must match exactly, so a value with spaces that was not quoted is refused instead of
// being partly used.
void expectPositional(const Arguments& args, size_t count, const char* usage) {
    if (args.positional.size() != count) throw BadArguments{std::string("usage: gnsslink-settings ") + usage};
}

// Accepts one or two decimal digits only, so std::stoi can neither fail nor overflow and the
// result lies in 0 to 99. Whether the entry exists is decided after loading, by checkedServer() or
// checkedOperator(): "12" passes here and is refused there if the table is shorter.
int entryNumber(const std::string& text, const char* what) {
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        throw BadArguments{std::string(what) + " must be an entry number, not \"" + text + "\""};
    return std::stoi(text);
}

// ---------------------------------------------------------------------------
// The model

NtripSettings& model() { return ntripSettings; }

// Loads the card's file. A missing file is a fresh card: empty tables. A
// file that does not load is never overwritten.
void loadCard() {
    std::string host = hostPathFor(kNtripSettingsPath);
    if (host.empty()) throw Refused{"the storage card's settings file has no path"};
    struct stat info {};
    // Whether the file exists is noted separately from the load result, since a failed load is
    // acceptable only for a card that has no file yet.
    bool exists = ::stat(host.c_str(), &info) == 0;
    model().settingsLoaded = loadNtripSettings();
    if (exists && model().settingsLoaded != 1)
        throw Refused{"the settings file " + host + " does not load (the line above says where); nothing is changed"};
}

// A fresh card may lack the settings folder; the library never makes one,
// so it is made here.
void makeSettingsFolder() {
    // Creates each parent in turn, then the folder itself: for "/card/a/b/file" the calls are
    // "/card", "/card/a" and "/card/a/b". The search starts at 1 to skip the leading slash.
    // Results are ignored because a folder that already exists makes mkdir fail too; a folder that
    // is really absent makes the save fail.
    std::string host = hostPathFor(kNtripSettingsPath);
    std::string folder = host.substr(0, host.rfind('/'));
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
}

// The one place that writes the card. Commands call it last, when the model is complete.
void saveCard() {
    makeSettingsFolder();
    if (!saveNtripSettings())
        throw Refused{"the settings file " + hostPathFor(kNtripSettingsPath) +
                      " cannot be saved (the line above says why); the old file stays"};
}

// Passes the slot through if it names an entry, so it can be used directly as an index. Only the
// upper end is tested, because entryNumber() gives no negative numbers. The model must be loaded
// first, or the count is not the card's.
int checkedServer(int slot) {
    if (slot >= model().serverCount) throw Refused{"there is no server " + std::to_string(slot)};
    return slot;
}

int checkedOperator(int slot) {
    if (slot >= model().operatorCount) throw Refused{"there is no operator " + std::to_string(slot)};
    return slot;
}

// The builders' checks, with the dialogs' texts.
void refuseUnusableServer(const ServerEntry& server) {
    // Host and port are judged together, so an edit of one is checked against the stored value of
    // the other.
    if (!casterAddressAccepted(server.ip, server.port)) throw Refused{kServerRefusedText};
}

void refuseUnusableOperator(const OperatorEntry& op) {
    if (!operatorAccepted(op.name, op.server, op.user, op.password)) throw Refused{kOperatorRefusedText};
}

std::string quoted(const char* ansi) { return "\"" + ansiToUtf8(ansi) + "\""; }

// Never shows the password itself. The unreadable case is tested first, because such a password is
// empty in the model and would otherwise be listed as "(empty)".
std::string passwordShown(const char* password, int passwordSlot) {
    if (const char* problem = unreadablePassword(passwordSlot)) return std::string("**** (") + problem + ")";
    return password[0] ? "****" : "(empty)";
}

// ---------------------------------------------------------------------------
// Commands

int list(const Arguments& args) {
    expectPositional(args, 0, "list");
    loadCard();
    const NtripSettings& s = model();
    std::printf("settings file: %s\n", hostPathFor(kNtripSettingsPath).c_str());
    if (s.hasCurrent) {
        // The current server and operator are table numbers kept as text and are printed as
        // stored, even if they name no entry; check() is the command that tests them.
        std::printf("current: server %s, operator %s, auth %s, user %s, password %s\n", s.currentServer,
                    s.currentOperator, s.auth, quoted(s.user).c_str(),
                    passwordShown(s.password, kCurrentPasswordSlot).c_str());
    } else {
        std::printf("current: none\n");
    }
    std::printf("servers: %d\n", s.serverCount);
    for (int slot = 0; slot < s.serverCount; ++slot) {
        const ServerEntry& sv = s.servers[slot];
        std::printf("  %d %s host %s port %s\n", slot, quoted(sv.name).c_str(), quoted(sv.ip).c_str(),
                    quoted(sv.port).c_str());
    }
    std::printf("operators: %d\n", s.operatorCount);
    for (int slot = 0; slot < s.operatorCount; ++slot) {
        const OperatorEntry& op = s.operators[slot];
        std::printf("  %d %s apn %s user %s password %s\n", slot, quoted(op.name).c_str(), quoted(op.server).c_str(),
                    quoted(op.user).c_str(), passwordShown(op.password, operatorPasswordSlot(slot)).c_str());
    }
    return kDone;
}

// Builds the new entry in a copy and assigns it only once the check has passed. editServer()
// passes the same object as target and base, and the copy makes that work. Options that are absent
// keep the base's values.
void storeServer(ServerEntry& target, const Arguments& args, const ServerEntry& base) {
    ServerEntry entry = base;
    if (auto name = args.option("--name")) store(entry.name, modelValue("the name", *name));
    if (auto host = args.option("--host")) store(entry.ip, modelValue("the host", *host));
    if (auto port = args.option("--port")) store(entry.port, modelValue("the port", *port));
    refuseUnusableServer(entry);
    target = entry;
}

int addServer(const Arguments& args) {
    expectPositional(args, 3, "add-server NAME HOST PORT");
    loadCard();
    // Tested before the index below is used: with a full table serverCount would point one past
    // the last slot.
    if (model().serverCount >= kMaxServers) throw Refused{"the server table is full (10 servers)"};
    ServerEntry entry{};
    store(entry.name, modelValue("the name", args.positional[0]));
    store(entry.ip, modelValue("the host", args.positional[1]));
    store(entry.port, modelValue("the port", args.positional[2]));
    refuseUnusableServer(entry);
    model().servers[model().serverCount++] = entry;
    saveCard();
    std::printf("server %d added\n", model().serverCount - 1);
    return kDone;
}

int editServer(const Arguments& args) {
    expectPositional(args, 1, "edit-server N [--name NAME] [--host HOST] [--port PORT]");
    int slot = entryNumber(args.positional[0], "N");
    loadCard();
    ServerEntry& entry = model().servers[checkedServer(slot)];
    // With no options given the entry keeps its values but is still checked, and the file is
    // written again.
    storeServer(entry, args, entry);
    saveCard();
    return kDone;
}

// As the server list dialog deletes: the later entries move up; the current
// number is left as it is.
int deleteServer(const Arguments& args) {
    expectPositional(args, 1, "delete-server N");
    int slot = entryNumber(args.positional[0], "N");
    loadCard();
    NtripSettings& s = model();
    checkedServer(slot);
    // With three servers and slot 1 deleted, entry 2 moves to slot 1, the count drops to 2 and
    // slot 2 is cleared. A current number of 2 then names no server, which check() reports.
    for (int next = slot + 1; next < s.serverCount; ++next) s.servers[next - 1] = s.servers[next];
    s.servers[--s.serverCount] = ServerEntry{};
    saveCard();
    return kDone;
}

int addOperator(const Arguments& args) {
    expectPositional(args, 3, "add-operator NAME APN USER [--password-stdin]");
    loadCard();
    NtripSettings& s = model();
    if (s.operatorCount >= kMaxOperators) throw Refused{"the operator table is full (10 operators)"};
    OperatorEntry entry{};
    store(entry.name, modelValue("the name", args.positional[0]));
    store(entry.server, modelValue("the APN", args.positional[1]));
    store(entry.user, modelValue("the user", args.positional[2]));
    // The password is asked for after the table and the other values have been accepted, so nobody
    // types one for an operator that would be refused on those grounds.
    SecretBuffer password = obtainPassword(args.passwordStdin, "Access-point password: ");
    store(entry.password, password.text());
    refuseUnusableOperator(entry);
    int slot = s.operatorCount++;
    s.operators[slot] = entry;
    // The local copy holds the password in the clear and is no longer needed once the table has
    // it.
    wipeSecretBytes(&entry, sizeof entry);
    // Passwords are tracked by slot beside the table, so a new one has to be announced for its
    // slot, and before the save that is to write it.
    passwordReplaced(operatorPasswordSlot(slot));
    saveCard();
    std::printf("operator %d added\n", slot);
    return kDone;
}

int editOperator(const Arguments& args) {
    expectPositional(args, 1, "edit-operator N [--name NAME] [--apn APN] [--user USER] [--password | --password-stdin]");
    int slot = entryNumber(args.positional[0], "N");
    loadCard();
    OperatorEntry& target = model().operators[checkedOperator(slot)];
    // Edits go to a copy, so a refusal leaves the table's entry as loaded. The copy includes the
    // old password, which stays unless a new one is asked for.
    OperatorEntry entry = target;
    if (auto name = args.option("--name")) store(entry.name, modelValue("the name", *name));
    if (auto apn = args.option("--apn")) store(entry.server, modelValue("the APN", *apn));
    if (auto user = args.option("--user")) store(entry.user, modelValue("the user", *user));
    bool newPassword = args.passwordStdin || args.askNewPassword;
    if (newPassword) {
        SecretBuffer password = obtainPassword(args.passwordStdin, "New access-point password: ");
        store(entry.password, password.text());
    }
    // A password that cannot be read is empty in the model and stays sealed
    // as it is in the file.
    refuseUnusableOperator(entry);
    target = entry;
    wipeSecretBytes(&entry, sizeof entry);
    // Called only for a new password. Calling it for an edit of, say, the APN alone would present
    // an empty, unreadable password as the new one in place of the sealed text.
    if (newPassword) passwordReplaced(operatorPasswordSlot(slot));
    saveCard();
    return kDone;
}

int deleteOperator(const Arguments& args) {
    expectPositional(args, 1, "delete-operator N");
    int slot = entryNumber(args.positional[0], "N");
    loadCard();
    // Unlike the servers, operators have passwords tracked by slot number, so the removal is left
    // to the library instead of a loop that moves only the entries.
    removeOperator(checkedOperator(slot));
    saveCard();
    return kDone;
}

// As "Aceptar" of the settings dialog with a server and an operator chosen:
// they become the current selection, with the user, password and auth.
int select(const Arguments& args) {
    expectPositional(args, 0, "select --server N --operator N --user USER [--auth yes|no] [--password-stdin]");
    auto server = args.option("--server");
    auto op = args.option("--operator");
    auto user = args.option("--user");
    if (!server || !op || !user) throw BadArguments{"select needs --server, --operator and --user"};
    // Authentication defaults to "yes" when the option is absent; the model keeps the word itself,
    // not a flag.
    std::string auth = args.option("--auth").value_or("yes");
    if (auth != "yes" && auth != "no") throw BadArguments{"--auth is yes or no, not \"" + auth + "\""};
    // The arguments are fully checked before the card is loaded, so a mistyped number exits with 2
    // whatever state the file is in.
    int serverSlot = entryNumber(*server, "--server");
    int operatorSlot = entryNumber(*op, "--operator");
    loadCard();
    NtripSettings& s = model();
    // The index is checked inside the subscript, so a number past the table is refused before the
    // entry is read.
    refuseUnusableServer(s.servers[checkedServer(serverSlot)]);
    refuseUnusableOperator(s.operators[checkedOperator(operatorSlot)]);
    std::string userValue = modelValue("the user", *user);
    // Both fit a field, so together they always fit the credentials.
    SecretBuffer password = obtainPassword(args.passwordStdin, "NTRIP password: ");
    // The steps that can refuse a value are over at this point, so the selection is replaced as a
    // whole and not left with a new user beside an old password.
    store(s.user, userValue);
    store(s.password, password.text());
    store(s.auth, auth);
    // Stored as decimal text, so server 3 becomes "3", the form that check() reads back.
    store(s.currentServer, std::to_string(serverSlot));
    store(s.currentOperator, std::to_string(operatorSlot));
    s.hasCurrent = 1;
    passwordReplaced(kCurrentPasswordSlot);
    saveCard();
    return kDone;
}

// Everything "Conectar" would refuse, with the dialogs' texts.
int check(const Arguments& args) {
    expectPositional(args, 0, "check");
    loadCard();
    const NtripSettings& s = model();
    // Problems are collected rather than thrown, so one run shows them all.
    std::vector<std::string> problems;
    for (int slot = 0; slot < s.serverCount; ++slot) {
        const ServerEntry& sv = s.servers[slot];
        if (!casterAddressAccepted(sv.ip, sv.port))
            problems.push_back("server " + std::to_string(slot) + " " + quoted(sv.name) + ": " + kServerRefusedText);
    }
    for (int slot = 0; slot < s.operatorCount; ++slot) {
        const OperatorEntry& op = s.operators[slot];
        std::string where = "operator " + std::to_string(slot) + " " + quoted(op.name) + ": ";
        if (unreadablePassword(operatorPasswordSlot(slot)))
            problems.push_back(where + kPasswordUnreadableText);
        else if (!operatorAccepted(op.name, op.server, op.user, op.password))
            problems.push_back(where + kOperatorRefusedText);
    }
    if (!s.hasCurrent) {
        problems.push_back("no current selection: \"Conectar\" stays disabled (see select)");
    } else {
        // Accepts exactly one digit below the count. With three servers "2" passes, while "3",
        // "10" and an empty text fail. One digit is enough because the tables hold ten entries,
        // numbered 0 to 9.
        auto inTable = [](const char* text, int count) {
            std::string value(text);
            return value.size() == 1 && value[0] >= '0' && value[0] - '0' < count;
        };
        if (!inTable(s.currentServer, s.serverCount))
            problems.push_back(std::string("the current server ") + s.currentServer + " names no server: " +
                               kServerRefusedText);
        if (!inTable(s.currentOperator, s.operatorCount))
            problems.push_back(std::string("the current operator ") + s.currentOperator + " names no operator: " +
                               kOperatorRefusedText);
        if (unreadablePassword(kCurrentPasswordSlot)) problems.push_back(std::string("current: ") + kPasswordUnreadableText);
    }
    for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
    if (problems.empty()) std::printf("ok\n");
    return problems.empty() ? kDone : kRefused;
}

// One row of the table in run(): valued lists the options that take a value, and passwordOptions
// lets parse() accept the two password flags.
struct Command {
    const char* name;
    int (*run)(const Arguments&);
    std::vector<std::string> valued;
    bool passwordOptions;
};

int run(int argc, char** argv) {
    if (argc < 2) throw BadArguments{"a command is missing (gnsslink-settings --help lists them)"};
    std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(kUsage, stdout);
        return kDone;
    }
    if (first == "--version") {
        std::printf("gnsslink-settings %s\n", GNSSLINK_VERSION);
        return kDone;
    }
    const Command commands[] = {
        {"list", list, {}, false},
        {"add-server", addServer, {}, false},
        {"edit-server", editServer, {"--name", "--host", "--port"}, false},
        {"delete-server", deleteServer, {}, false},
        {"add-operator", addOperator, {}, true},
        {"edit-operator", editOperator, {"--name", "--apn", "--user"}, true},
        {"delete-operator", deleteOperator, {}, false},
        {"select", select, {"--server", "--operator", "--user", "--auth"}, true},
        {"check", check, {}, false},
    };
    // Arguments are parsed with the matching row's options, so an option of another command counts
    // as unknown.
    for (const Command& command : commands) {
        if (first != command.name) continue;
        Arguments args = parse(argc, argv, 2, command.valued, command.passwordOptions);
        if (args.passwordStdin && args.askNewPassword) throw BadArguments{"--password and --password-stdin exclude each other"};
        // parse() accepts --password for each command with passwordOptions; add-operator and
        // select ask for a password anyway, so the flag is refused for them here.
        if (args.askNewPassword && std::string_view(command.name) != "edit-operator")
            throw BadArguments{"--password is for edit-operator only"};
        return command.run(args);
    }
    throw BadArguments{"unknown command " + first + " (gnsslink-settings --help lists them)"};
}

}  // namespace

int main(int argc, char** argv) {
    int status;
    try {
        status = run(argc, argv);
    } catch (const BadArguments& bad) {
        std::fprintf(stderr, "gnsslink-settings: %s\n", bad.why.c_str());
        status = kBadArguments;
    } catch (const Refused& refused) {
        std::fprintf(stderr, "gnsslink-settings: refused: %s\n", refused.why.c_str());
        status = kRefused;
    }
    // Both handlers above end here too, so the model is cleared after a refusal as well as after
    // success.
    resetNtripSettings();  // wipes the model's secrets
    return status;
}
