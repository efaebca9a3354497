// SPDX-License-Identifier: BSD-2-Clause
// The settings file "ntripcfg.txt": XML-like 8-bit text that is written line
// by line in a fixed order and read back by a byte-at-a-time scanner, which
// knows exactly the tags the writer produces and nothing else.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/credentials.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "platform/text.h"
#include "settings/ntrip_settings.h"

namespace {

constexpr size_t kValueMax = kSettingsValueBytes - 1;
// A password value may be a protected form, longer than any other value; a
// longer value than the protected form of the longest password cannot be one.
constexpr size_t kPasswordValueBytes = protectedLength(kValueMax) + 1;
// Any protected form is longer than a plain value can be, so a value that
// fits a field is always taken as plain.
static_assert(protectedLength(0) > kValueMax);
// More than any file the writer makes: every line of every entry with its
// longest value (a password in protected form) and its tags.
constexpr size_t kLargestLineBytes = kPasswordValueBytes + 32;
constexpr size_t kLargestFileBytes = (10 + 6 * kMaxOperators + 5 * kMaxServers) * kLargestLineBytes;

// The passwords the file held in protected form, by password slot (the
// current section's, then one per operator slot), each with a digest of what
// it opened to (empty when it could not be opened). A password that was not
// changed since goes back to the file in that very form, so that a save
// without a usable key loses none of them; one that could not be opened goes
// back so whatever the model holds, until the user gives a new password
// (passwordReplaced).
struct KeptPassword {
    std::string protectedForm;  // empty: none was loaded
    CredentialDigest opened{};
    CredentialOpening opening = CredentialOpening::Opened;
};
KeptPassword keptPasswords[kPasswordSlots];

// ---------------------------------------------------------------------------
// Writing

// The format has no escape for "<": the writer leaves it out, so that every
// file it writes can be read back.
void appendValue(std::string& out, std::string_view value) {
    std::copy_if(value.begin(), value.end(), std::back_inserter(out), [](char c) { return c != '<'; });
}

void appendElement(std::string& out, std::string_view tag, std::string_view value) {
    out.append("<").append(tag).append(">");
    appendValue(out, value);
    out.append("</").append(tag).append(">\r\n");
}

// Passwords go to the file in protected form only, never in the clear: an
// unchanged one in the form it was loaded in, any other sealed anew. False
// when a password cannot be protected (no usable key); only an empty one
// may then be written as the empty element. kept receives what the file
// will hold.
bool appendPassword(std::string& out, const char* password, int passwordSlot, KeptPassword (&kept)[kPasswordSlots]) {
    std::string_view plain = fieldText(password, kSettingsValueBytes);
    const KeptPassword& loaded = keptPasswords[passwordSlot];
    KeptPassword& written = kept[passwordSlot];
    written.opened = credentialDigest(plain);
    bool unreadable = loaded.opening != CredentialOpening::Opened;
    if (!loaded.protectedForm.empty() && (unreadable || loaded.opened == written.opened)) {
        written = loaded;
    } else if (!protectCredential(plain, written.protectedForm) && !plain.empty()) {
        return false;
    }
    appendElement(out, "password", written.protectedForm);
    return true;
}

bool appendCurrent(std::string& out, const NtripSettings& s, KeptPassword (&kept)[kPasswordSlots]) {
    out.append("<current>\r\n");
    appendElement(out, "operator", fieldText(s.currentOperator));
    appendElement(out, "server", fieldText(s.currentServer));
    // Only "yes" and "no" load back; anything else is written as "no".
    bool yes = fieldText(s.auth) == "yes";
    out.append(yes ? "<auth value=\"yes\">\r\n" : "<auth value=\"no\">\r\n");
    appendElement(out, "user", fieldText(s.user));
    if (!appendPassword(out, s.password, kCurrentPasswordSlot, kept)) return false;
    out.append("</auth>\r\n</current>\r\n");
    return true;
}

void appendEntryStart(std::string& out, std::string_view tag, int slot) {
    out.append("<").append(tag).append(" num=").append(std::to_string(slot)).append(">\r\n");
}

bool appendOperators(std::string& out, const NtripSettings& s, KeptPassword (&kept)[kPasswordSlots]) {
    out.append("<operators>\r\n");
    for (int slot = 0; slot < std::clamp(s.operatorCount, 0, kMaxOperators); ++slot) {
        const OperatorEntry& op = s.operators[slot];
        appendEntryStart(out, "op", slot);
        appendElement(out, "name", fieldText(op.name));
        appendElement(out, "server", fieldText(op.server));
        appendElement(out, "user", fieldText(op.user));
        if (!appendPassword(out, op.password, operatorPasswordSlot(slot), kept)) return false;
        out.append("</op>\r\n");
    }
    out.append("</operators>\r\n");
    return true;
}

void appendServers(std::string& out, const NtripSettings& s) {
    out.append("<servers>\r\n");
    for (int slot = 0; slot < std::clamp(s.serverCount, 0, kMaxServers); ++slot) {
        const ServerEntry& sv = s.servers[slot];
        appendEntryStart(out, "sv", slot);
        appendElement(out, "name", fieldText(sv.name));
        appendElement(out, "ip", fieldText(sv.ip));
        appendElement(out, "port", fieldText(sv.port));
        out.append("</sv>\r\n");
    }
    out.append("</servers>\r\n");
}

// ---------------------------------------------------------------------------
// Reading: the file through a buffer, and the three primitives

constexpr size_t kReadBufferBytes = 4096;

// The file read a buffer at a time, in secret memory: it holds user names
// and passwords. So is the value being read.
struct SettingsReader {
    FileHandle file;
    SecretBuffer buffer{kReadBufferBytes};
    SecretBuffer value{kPasswordValueBytes};
    size_t filled = 0;
    size_t next = 0;
    int64_t consumed = 0;  // bytes handed out so far

    bool get(char& byte) {
        if (next == filled) {
            int got = fileRead(file, buffer.data(), static_cast<int>(buffer.size()));
            if (got <= 0) return false;
            filled = static_cast<size_t>(got);
            next = 0;
        }
        byte = buffer.data()[next++];
        ++consumed;
        return true;
    }
    // As a read of the file: count bytes unless the end comes first.
    size_t read(char* out, size_t count) {
        size_t done = 0;
        while (done < count && get(out[done])) ++done;
        return done;
    }
};

bool readByte(SettingsReader& in, char& byte) { return in.get(byte); }

// Passes over space, carriage return and line feed up to a "<".
bool skipToTag(SettingsReader& in) {
    char byte;
    while (readByte(in, byte)) {
        if (byte == '<') return true;
        if (byte != ' ' && byte != '\r' && byte != '\n') return false;
    }
    return false;
}

// The bytes up to the next "<", which is consumed, into the reader's value.
// A value longer than size - 1 bytes is cut and the rest passed over.
bool readValue(SettingsReader& in, size_t size) {
    char* value = in.value.data();
    size_t length = 0;
    char byte;
    while (readByte(in, byte)) {
        if (byte == '<') {
            value[length] = '\0';
            return true;
        }
        if (length + 1 < size) value[length++] = byte;
    }
    return false;
}

// Exactly the bytes of tail, in one read.
bool matchTail(SettingsReader& in, std::string_view tail) {
    char bytes[16];
    if (tail.size() > sizeof bytes) return false;
    return in.read(bytes, tail.size()) == tail.size() && tail == std::string_view(bytes, tail.size());
}

// ---------------------------------------------------------------------------
// Reading: the contexts and what each tag does in them

enum Context { Config, Current, Auth, Operators, OpEntry, Servers, SvEntry };

enum class Action {
    Enter,     // the tag opens the context `next`
    Value,     // a value element for `field`
    Password,  // a value element for `field`, plain or in protected form
    AuthTag,   // the auth tag with its value; opens `next`
    Entry,     // an entry tag with its number; opens `next` for that slot
    Close,     // the end tag of the context: `onClose`, then back to `next`
    Finish,    // the end of the file's content
};

using FieldOf = char* (*)(NtripSettings&, int slot);
using CloseEffect = void (*)(NtripSettings&);

struct TagHandler {
    Context context;
    char first;             // the character after "<"
    std::string_view tail;  // the rest of the start tag
    Action action;
    Context next = Config;
    FieldOf field = nullptr;
    CloseEffect onClose = nullptr;
};

void countOperator(NtripSettings& s) { s.operatorCount = std::min(s.operatorCount + 1, kMaxOperators); }
void countServer(NtripSettings& s) { s.serverCount = std::min(s.serverCount + 1, kMaxServers); }
void setHasCurrent(NtripSettings& s) { s.hasCurrent = 1; }

constexpr TagHandler kTagHandlers[] = {
    {Config, 'c', "urrent>", Action::Enter, Current},
    {Config, 'o', "perators>", Action::Enter, Operators},
    {Config, 's', "ervers>", Action::Enter, Servers},
    {Config, '/', "config>", Action::Finish},

    {Current, 'o', "perator>", Action::Value, Current, [](NtripSettings& s, int) { return s.currentOperator; }},
    {Current, 's', "erver>", Action::Value, Current, [](NtripSettings& s, int) { return s.currentServer; }},
    {Current, 'a', "uth value=\"", Action::AuthTag, Auth},
    {Current, '/', "current>", Action::Close, Config, nullptr, setHasCurrent},

    {Auth, 'u', "ser>", Action::Value, Auth, [](NtripSettings& s, int) { return s.user; }},
    {Auth, 'p', "assword>", Action::Password, Auth, [](NtripSettings& s, int) { return s.password; }},
    {Auth, '/', "auth>", Action::Close, Current},

    {Operators, 'o', "p num=", Action::Entry, OpEntry},
    {Operators, '/', "operators>", Action::Close, Config},

    {OpEntry, 'n', "ame>", Action::Value, OpEntry, [](NtripSettings& s, int n) { return s.operators[n].name; }},
    {OpEntry, 's', "erver>", Action::Value, OpEntry, [](NtripSettings& s, int n) { return s.operators[n].server; }},
    {OpEntry, 'u', "ser>", Action::Value, OpEntry, [](NtripSettings& s, int n) { return s.operators[n].user; }},
    {OpEntry, 'p', "assword>", Action::Password, OpEntry,
     [](NtripSettings& s, int n) { return s.operators[n].password; }},
    {OpEntry, '/', "op>", Action::Close, Operators, nullptr, countOperator},

    {Servers, 's', "v num=", Action::Entry, SvEntry},
    {Servers, '/', "servers>", Action::Close, Config},

    {SvEntry, 'n', "ame>", Action::Value, SvEntry, [](NtripSettings& s, int n) { return s.servers[n].name; }},
    {SvEntry, 'i', "p>", Action::Value, SvEntry, [](NtripSettings& s, int n) { return s.servers[n].ip; }},
    {SvEntry, 'p', "ort>", Action::Value, SvEntry, [](NtripSettings& s, int n) { return s.servers[n].port; }},
    {SvEntry, '/', "sv>", Action::Close, Servers, nullptr, countServer},
};

const TagHandler* handlerFor(Context context, char first) {
    for (const TagHandler& handler : kTagHandlers) {
        if (handler.context == context && handler.first == first) return &handler;
    }
    return nullptr;
}

// The end tag of a value element, whose "<" the value read has consumed.
bool matchEndTag(SettingsReader& file, const TagHandler& handler) {
    char bytes[16] = {'/', handler.first};
    if (handler.tail.size() + 2 > sizeof bytes) return false;
    std::copy(handler.tail.begin(), handler.tail.end(), bytes + 2);
    return matchTail(file, std::string_view(bytes, handler.tail.size() + 2));
}

void storeValue(char* field, std::string_view value) {
    size_t length = std::min(value.size(), kValueMax);
    std::memcpy(field, value.data(), length);
    field[length] = '\0';
}

// A value in protected form goes back to the password; one that cannot be
// opened (no key, another key, damaged) leaves the password empty rather
// than turning the protected text into a password. The protected form is
// kept for the next save either way, with what opening it came to.
void storePassword(char* field, std::string_view value, int passwordSlot) {
    KeptPassword& kept = keptPasswords[passwordSlot];
    if (value.size() <= kValueMax || !hasProtectedPrefix(value)) {
        storeValue(field, value);
        kept = KeptPassword{};
        return;
    }
    SecretBuffer password;
    kept.opening = unprotectCredential(value, password);
    storeValue(field, password.text());
    kept.protectedForm.assign(value);
    kept.opened = credentialDigest(fieldText(field, kSettingsValueBytes));
}

// A whole value element: value, then its end tag. The field changes only
// when both were read.
bool readElement(SettingsReader& in, const TagHandler& handler, char* field, int passwordSlot) {
    size_t size = handler.action == Action::Password ? in.value.size() : kSettingsValueBytes;
    if (!readValue(in, size) || !matchEndTag(in, handler)) return false;
    std::string_view value = in.value.text();
    if (handler.action == Action::Password) {
        storePassword(field, value, passwordSlot);
    } else {
        storeValue(field, value);
    }
    return true;
}

// After `auth value="`: either `no">` or `yes"` and `>`.
bool readAuthValue(SettingsReader& file, NtripSettings& s) {
    char bytes[4];
    if (file.read(bytes, 4) != 4) return false;
    std::string_view value(bytes, 4);
    if (value == "no\">") {
        storeValue(s.auth, "no");
        return true;
    }
    if (value == "yes\"" && matchTail(file, ">")) {
        storeValue(s.auth, "yes");
        return true;
    }
    return false;
}

// After `num=`: one byte, a digit naming the slot (any other byte names slot
// 0), then ">".
bool readEntryNumber(SettingsReader& file, int& slot) {
    char number;
    if (!readByte(file, number) || !matchTail(file, ">")) return false;
    slot = number >= '0' && number <= '9' ? number - '0' : 0;
    return true;
}

// ---------------------------------------------------------------------------
// Reading: where a file that does not load stopped

// The elements that are open in a context, outermost first.
std::string openElements(Context context, int slot) {
    std::string entry = std::to_string(slot);
    switch (context) {
        case Config: return "<config>";
        case Current: return "<config><current>";
        case Auth: return "<config><current><auth>";
        case Operators: return "<config><operators>";
        case OpEntry: return "<config><operators><op num=" + entry + ">";
        case Servers: return "<config><servers>";
        case SvEntry: return "<config><servers><sv num=" + entry + ">";
    }
    return {};
}

// "<password>", "</auth>": the tag a handler reads.
std::string tagName(const TagHandler& handler) {
    std::string tail(handler.tail.substr(0, handler.tail.find_first_of(" =>\"")));
    return "<" + std::string(1, handler.first) + tail + ">";
}

// Names the place only, never a value: the file holds user names and
// passwords.
void reportStop(const SettingsReader& in, const std::string& element, const std::string& what) {
    int64_t at = in.consumed;
    int64_t size = fileSize(in.file);
    std::string where = at == size ? "at its end (byte " + std::to_string(at) + ")"
                                   : "at byte " + std::to_string(at) + " of " + std::to_string(size);
    logEvent(LogLevel::Warning, "settings",
             std::string("the settings file ") + kNtripSettingsPath + " does not load: " + where + ", in " +
                 element + ", " + what + "; the settings read before it are kept");
}

int scanSettings(SettingsReader& file, NtripSettings& s) {
    if (!skipToTag(file) || !matchTail(file, "config>")) {
        logEvent(LogLevel::Warning, "settings",
                 std::string("the settings file ") + kNtripSettingsPath + " does not load: it does not start with <config>");
        return 0;
    }
    Context context = Config;
    int slot = 0;
    for (;;) {
        char first;
        if (!skipToTag(file) || !readByte(file, first)) {
            reportStop(file, openElements(context, slot), "no tag where one must be");
            return 0;
        }
        const TagHandler* handler = handlerFor(context, first);
        if (!handler) continue;  // passed over: the next byte must start a skip
        if (!matchTail(file, handler->tail)) {
            reportStop(file, openElements(context, slot), "the tag " + tagName(*handler) + " is cut or misspelt");
            return 0;
        }
        bool ok = true;
        switch (handler->action) {
            case Action::Value:
            case Action::Password:
                ok = readElement(file, *handler, handler->field(s, slot),
                                 context == Auth ? kCurrentPasswordSlot : operatorPasswordSlot(slot));
                break;
            case Action::AuthTag:
                ok = readAuthValue(file, s);
                break;
            case Action::Entry:
                ok = readEntryNumber(file, slot);
                break;
            case Action::Close:
                if (handler->onClose) handler->onClose(s);
                break;
            case Action::Enter:
                break;
            case Action::Finish:
                return 1;
        }
        if (!ok) {
            reportStop(file, openElements(context, slot) + tagName(*handler), "its value or end tag is cut or wrong");
            return 0;
        }
        context = handler->next;
    }
}

}  // namespace

void forgetKeptPasswords() {
    for (KeptPassword& kept : keptPasswords) kept = KeptPassword{};
}

const char* unreadablePassword(int passwordSlot) {
    if (passwordSlot < 0 || passwordSlot >= kPasswordSlots) return nullptr;
    const KeptPassword& kept = keptPasswords[passwordSlot];
    if (kept.protectedForm.empty() || kept.opening == CredentialOpening::Opened) return nullptr;
    return openingProblem(kept.opening);
}

void passwordReplaced(int passwordSlot) {
    if (passwordSlot >= 0 && passwordSlot < kPasswordSlots) keptPasswords[passwordSlot] = KeptPassword{};
}

void removeOperator(int slot) {
    NtripSettings& s = ntripSettings;
    int count = std::clamp(s.operatorCount, 0, kMaxOperators);
    if (slot < 0 || slot >= count) return;
    for (int next = slot + 1; next < count; ++next) {
        s.operators[next - 1] = s.operators[next];
        keptPasswords[operatorPasswordSlot(next - 1)] = std::move(keptPasswords[operatorPasswordSlot(next)]);
    }
    wipeSecretBytes(&s.operators[count - 1], sizeof s.operators[count - 1]);
    keptPasswords[operatorPasswordSlot(count - 1)] = KeptPassword{};
    s.operatorCount = count - 1;
}

int saveNtripSettings() {
    const NtripSettings& s = ntripSettings;
    KeptPassword kept[kPasswordSlots];
    // The text holds the user names: room for the largest file from the
    // start, so that no copy is left behind by a growing buffer, and wiped.
    std::string text;
    text.reserve(kLargestFileBytes);
    struct Wipe {
        std::string& text;
        ~Wipe() { wipeSecret(text); }
    } wipe{text};
    text = "<config>\r\n";
    if (s.hasCurrent && !appendCurrent(text, s, kept)) return 0;
    if (!appendOperators(text, s, kept)) return 0;
    appendServers(text, s);
    text.append("</config>\r\n");

    FileHandle file = fileCreateAlways(kNtripSettingsPath);
    if (file == kNoFile) return 0;
    // A failed write makes fileClose keep the old file.
    bool written = fileWrite(file, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
    if (!fileClose(file) || !written) return 0;
    std::move(std::begin(kept), std::end(kept), std::begin(keptPasswords));
    return 1;
}

int loadNtripSettings() {
    NtripSettings& s = ntripSettings;
    s.operatorCount = 0;
    s.serverCount = 0;
    s.hasCurrent = 0;
    forgetKeptPasswords();
    FileHandle file = fileOpenExisting(kNtripSettingsPath);
    if (file == kNoFile) return 0;
    SettingsReader reader{file};
    int result = 0;
    if (reader.buffer && reader.value) {
        result = scanSettings(reader, s);
    } else {
        logEvent(LogLevel::Error, "settings", "no secret memory to read the settings file in");
    }
    fileClose(file);
    return result;
}
