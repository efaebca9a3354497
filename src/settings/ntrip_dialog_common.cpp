// SPDX-License-Identifier: BSD-2-Clause
#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "platform/secrets.h"
#include "platform/task_memory.h"
#include "settings/ntrip_dialogs.h"
#include "platform/text_conversions.h"

// Shared helpers for the NTRIP dialogs: they run a child dialog, carry text between controls and
// the fixed-size settings values, and resolve slot numbers kept as text into table entries. Text
// bound for a control is widened into a block that is freed here afterwards; text from an edit
// field is narrowed, cut to the settings size, and its intermediate copies are wiped. The slot
// lookups return pointers into ntripSettings, so what they point to changes with the settings.
int editedServer = -1;

namespace {

constexpr std::u16string_view kSettingsNotSavedText =
    u"No se pudo guardar la configuración NTRIP: no se puede proteger la contraseña "
    u"o escribir en la tarjeta de almacenamiento. Se conserva el archivo anterior; "
    u"los cambios se usarán hasta que se cierre el programa.";
constexpr std::u16string_view kSettingsNotSavedCaption = u"ERROR";

}  // namespace

void saveSettingsOrTell(HWND dialog) {
    if (!saveNtripSettings())
        showMessageBox(dialog, kSettingsNotSavedText, kSettingsNotSavedCaption, MessageBoxOk);
}

// The dialog's own init handler enters its window in the slot, as the mount-point dialog does;
// here the slot is only cleared.
int runNtripDialog(int templateId, NtripDialogSlot slot, DialogProc proc) {
    int result = runDialog(templateId, nullptr, proc);
    // The supervisor may end a dialog that has just ended on its own; its
    // window is never reused, so that late end does nothing.
    ntripDialogWindows[slot] = nullptr;
    return result;
}

ReceiverLink& ntripLink() {
    return ntripReceiver == 0 ? baseLink : roverLink;
}

namespace {

// The conversions' blocks are wiped before they go back: a field may hold a
// user name or a password.
void freeWiped(char16_t* wide) {
    if (wide) wipeSecretBytes(wide, std::char_traits<char16_t>::length(wide) * sizeof(char16_t));
    taskFree(wide);
}

void freeWiped(char* ansi) {
    if (ansi) wipeSecretBytes(ansi, std::strlen(ansi));
    taskFree(ansi);
}

}  // namespace

void setAnsiText(HWND dialog, int control, const char* text) {
    char16_t* wide = nullptr;
    ansiToWide(text, &wide);
    // A conversion that yields no block shows as an empty text.
    setControlText(dialog, control, wide ? std::u16string_view(wide) : std::u16string_view());
    freeWiped(wide);
}

int addAnsiItem(HWND dialog, int control, const char* text) {
    char16_t* wide = nullptr;
    ansiToWide(text, &wide);
    int item =
        addListItem(dialog, control, wide ? std::u16string_view(wide) : std::u16string_view());
    taskFree(wide);
    return item;
}

void copySettingsValue(char (&target)[kSettingsValueBytes], const char* source) {
    size_t length = source ? std::strlen(source) : 0;
    // A longer text is cut to leave room for the terminator; a null source gives an empty value.
    if (length >= sizeof target) length = sizeof target - 1;
    if (length) std::memcpy(target, source, length);
    target[length] = '\0';
}

void readEditField(HWND dialog, int control, char (&value)[kSettingsValueBytes]) {
    char16_t line[kEditFieldChars + 1];
    getControlText(dialog, control, line, kEditFieldChars + 1);
    char* ansi = nullptr;
    wideToAnsi(line, &ansi);
    wipeSecretBytes(line, sizeof line);
    copySettingsValue(value, ansi);
    freeWiped(ansi);
}

// Parses as atoi does, but clamps to the int range: " 12x" gives 12, and null or text without
// digits gives 0, which names the first slot.
int slotNumber(const char* text) {
    if (!text) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long value = 0;
    for (; std::isdigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        // Clamping at each digit keeps value * 10 within long long however many digits follow. One
        // above INT_MAX is kept so that a negated value can still reach INT_MIN.
        if (value > INT_MAX) value = INT_MAX + 1LL;  // saturates; names no slot either way
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// nullptr for a number outside the table, such as "-1"; callers must check.
const ServerEntry* serverSlot(const char* text) {
    int slot = slotNumber(text);
    return slot >= 0 && slot < kMaxServers ? &ntripSettings.servers[slot] : nullptr;
}

const OperatorEntry* operatorSlot(const char* text) {
    int slot = slotNumber(text);
    return slot >= 0 && slot < kMaxOperators ? &ntripSettings.operators[slot] : nullptr;
}
