// SPDX-License-Identifier: BSD-2-Clause
// The library's one set of NTRIP and GSM settings, kept on the storage card
// in "ntripcfg.txt". Every text is 8-bit text in the device's ANSI code page,
// stored byte for byte. Used only on the application's thread.
#pragma once

#include "platform/secrets.h"

constexpr int kSettingsValueBytes = 50;  // 49 bytes and a terminator
constexpr int kMaxOperators = 10;
constexpr int kMaxServers = 10;
constexpr int kAuthBytes = 4;  // "yes" or "no" and a terminator

constexpr const char* kNtripSettingsPath = "\\Storage Card\\Program Files\\VarnelGPS\\ntripcfg.txt";

// One GSM operator.
struct OperatorEntry {
    char name[kSettingsValueBytes];      // shown in the lists; the PDP context's access point
    char server[kSettingsValueBytes];    // access point name of the GPRS bearer
    char user[kSettingsValueBytes];      // access-point user name
    char password[kSettingsValueBytes];  // access-point password
};

// One NTRIP caster.
struct ServerEntry {
    char name[kSettingsValueBytes];  // shown in the server lists
    char port[kSettingsValueBytes];  // TCP port as decimal text
    char ip[kSettingsValueBytes];    // host address or name
};

// On pages of its own, locked and kept out of core dumps: it holds the user
// names and passwords.
struct alignas(kSecretPageAlignment) NtripSettings {
    OperatorEntry operators[kMaxOperators];
    int operatorCount;
    ServerEntry servers[kMaxServers];
    int serverCount;
    int hasCurrent;                             // a current selection is present
    char currentOperator[kSettingsValueBytes];  // slot number as decimal text, "-1" for none
    char currentServer[kSettingsValueBytes];    // likewise
    char auth[kAuthBytes];                      // "yes" or "no": the caster wants a login
    char user[kSettingsValueBytes];             // NTRIP user name
    char password[kSettingsValueBytes];         // NTRIP password
    int settingsLoaded;                         // result of the last loadNtripSettings
};

extern NtripSettings ntripSettings;

// Reads the settings file into ntripSettings. 1 when the file was read to its
// closing "</config>", 0 when it cannot be opened or the read failed; what
// was read before a failure stays.
int loadNtripSettings();

// Writes the whole of ntripSettings to the settings file, replacing it whole.
// Passwords are written in protected form only; one that is unchanged since
// the load goes back in the form the file held. 1 when the file was
// replaced; 0 when a changed password cannot be protected (no usable key)
// or the file cannot be written, and then the old file stays whole.
int saveNtripSettings();

// Puts the settings back to their state at library load: counts 0, texts
// empty, no current selection, and no password kept from a loaded file.
void resetNtripSettings();
// The protected forms kept from the last load are dropped.
void forgetKeptPasswords();

// Stored passwords by slot: the current selection's, then one per operator.
constexpr int kCurrentPasswordSlot = 0;
constexpr int kPasswordSlots = 1 + kMaxOperators;
constexpr int operatorPasswordSlot(int operatorSlot) { return 1 + operatorSlot; }
// Why the password of a slot, stored in protected form, could not be opened
// at the last load (no key, another key, a damaged text ...); nullptr when it
// was opened, was stored plain, or none was loaded. Such a password is empty
// in the model, is never sent, and every save writes its protected form back
// unchanged until passwordReplaced.
const char* unreadablePassword(int passwordSlot);
// The user gave the slot a new password: the next save seals the model's.
void passwordReplaced(int passwordSlot);
// Removes an operator; the later ones, with their stored passwords, move up
// one slot and operatorCount falls by one. A slot outside the table does
// nothing.
void removeOperator(int slot);
