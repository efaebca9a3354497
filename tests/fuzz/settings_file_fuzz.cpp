// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target for the settings-file scanner. Each input becomes the
// settings file of a scratch storage card and is loaded; the model must stay
// inside its bounds, and a file that loads must save and load back to the
// same model. Each fuzz process has a scratch card and key of its own. With
// GNSSLINK_FUZZ_SEED_DIR set, the start-up also writes files of the writer
// there as seeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "settings/ntrip_settings.h"

namespace {

// Passes each input through the one settings file and the one global model, ntripSettings: write,
// load, check the bounds, then save, reset, load again and compare. Both are overwritten at every
// stage, so the first result is copied before the second load. The seed writer uses the same model
// and file at start-up, before the first input. A failed check aborts the process, so later steps
// can rely on earlier ones.
constexpr const char* kFuzzTarget = "settings fuzz";

std::string settingsHostPath() { return cardFile("ntripcfg.txt"); }

void check(bool condition, const char* what) { FUZZ_CHECK(condition, what); }

// Searches only the field's own bytes, so a missing terminator is found without reading past the
// array.
bool terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

// Goes through every slot, not just the counted ones, and also runs after a load that returned 0:
// a rejected file must leave a well-formed model too.
void checkBounds(const NtripSettings& s) {
    check(s.operatorCount >= 0 && s.operatorCount <= kMaxOperators, "operator count out of range");
    check(s.serverCount >= 0 && s.serverCount <= kMaxServers, "server count out of range");
    check(s.hasCurrent == 0 || s.hasCurrent == 1, "hasCurrent not a flag");
    for (const OperatorEntry& op : s.operators) {
        check(terminated(op.name, sizeof op.name) && terminated(op.server, sizeof op.server) &&
                  terminated(op.user, sizeof op.user) && terminated(op.password, sizeof op.password),
              "operator text not terminated");
    }
    for (const ServerEntry& sv : s.servers) {
        check(terminated(sv.name, sizeof sv.name) && terminated(sv.ip, sizeof sv.ip) &&
                  terminated(sv.port, sizeof sv.port),
              "server text not terminated");
    }
    check(terminated(s.currentOperator, sizeof s.currentOperator) &&
              terminated(s.currentServer, sizeof s.currentServer) && terminated(s.auth, sizeof s.auth) &&
              terminated(s.user, sizeof s.user) && terminated(s.password, sizeof s.password),
          "current text not terminated");
}

// Stops at the terminator, so leftover bytes behind it do not count as a difference. It needs
// terminated texts, so checkBounds comes before it.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// What the file holds of a model: the counted slots and, when present, the
// current selection (an auth that is neither "yes" nor "no" is written "no").
void checkSameContent(const NtripSettings& a, const NtripSettings& b) {
    // Comes first because the loops below index both models by a's counts.
    check(a.operatorCount == b.operatorCount && a.serverCount == b.serverCount && a.hasCurrent == b.hasCurrent,
          "counts changed in a round trip");
    for (int i = 0; i < a.operatorCount; ++i) {
        const OperatorEntry &x = a.operators[i], &y = b.operators[i];
        check(same(x.name, y.name) && same(x.server, y.server) && same(x.user, y.user) &&
                  same(x.password, y.password),
              "operator changed in a round trip");
    }
    for (int i = 0; i < a.serverCount; ++i) {
        const ServerEntry &x = a.servers[i], &y = b.servers[i];
        check(same(x.name, y.name) && same(x.ip, y.ip) && same(x.port, y.port), "server changed in a round trip");
    }
    // Without a current selection its texts are not compared, as the file does not hold them.
    if (a.hasCurrent) {
        // Only a is normalised, because b was read from what the writer wrote: an auth of "maybe"
        // in a must come back as "no".
        const char* authA = same(a.auth, "yes") ? "yes" : "no";
        check(same(a.currentOperator, b.currentOperator) && same(a.currentServer, b.currentServer) &&
                  same(authA, b.auth) && same(a.user, b.user) && same(a.password, b.password),
              "current selection changed in a round trip");
    }
}

void copyHostFile(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    check(in != nullptr, "the writer wrote no file");
    std::string bytes;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, got);
    std::fclose(in);
    writeHostFile(to, bytes);
}

// Cuts text to kSettingsValueBytes - 1 characters and terminates it, so the field must have at
// least kSettingsValueBytes bytes. The "%s" keeps a percent sign in text literal.
void setText(char* field, const std::string& text) { std::snprintf(field, kSettingsValueBytes, "%s", text.c_str()); }

void writeSeeds(const char* folder) {
    // The operator count rises in twos while the server count falls by the same amount, and each
    // pair is written without and with a current selection. The file seed-2-1 has two operators,
    // kMaxServers - 2 servers and a selection.
    for (int tables = 0; tables <= kMaxOperators; tables += 2) {
        for (int current = 0; current < 2; ++current) {
            resetNtripSettings();
            NtripSettings& s = ntripSettings;
            for (int i = 0; i < kMaxServers; ++i) {
                setText(s.operators[i].name, "Operador " + std::to_string(i));
                setText(s.operators[i].server, "apn.example.es");
                // Odd slots get an empty user, so the seeds hold empty values as well.
                setText(s.operators[i].user, i % 2 ? "" : "usuario");
                // Two bytes above 0x7F put non-ASCII text into the seeds.
                setText(s.operators[i].password, "clave \xe9\xf1 " + std::to_string(i));
                setText(s.servers[i].name, "Caster " + std::to_string(i));
                setText(s.servers[i].ip, "192.0.2." + std::to_string(i));
                setText(s.servers[i].port, "2101");
            }
            s.operatorCount = tables;
            s.serverCount = kMaxServers - tables;
            s.hasCurrent = current;
            setText(s.currentOperator, "0");
            setText(s.currentServer, "-1");
            // Alternates between rounds: 0 operators give "no", 2 give "yes", 4 give "no" again.
            setText(s.auth, tables % 4 ? "yes" : "no");
            setText(s.user, "topo");
            setText(s.password, "secreto");
            check(saveNtripSettings() == 1, "a seed could not be saved");
            // Copied at once, since the next round saves over the same file.
            copyHostFile(settingsHostPath(),
                         std::string(folder) + "/seed-" + std::to_string(tables) + "-" + std::to_string(current));
        }
    }
    resetNtripSettings();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Must precede writeSeeds, whose first save runs before its first call of settingsHostPath and
    // so before anything else would set up the card.
    useOwnScratchCard();
    if (const char* seeds = std::getenv("GNSSLINK_FUZZ_SEED_DIR")) writeSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = settingsHostPath();
    writeHostFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    resetNtripSettings();
    int result = loadNtripSettings();
    check(result == 0 || result == 1, "load result not 0 or 1");
    checkBounds(ntripSettings);
    if (result == 1) {
        // A copy by value, not a reference: the reset and second load below overwrite the global.
        const NtripSettings loaded = ntripSettings;
        check(saveNtripSettings() == 1, "a file that loads does not save");
        // Clears the model so that values left from the first load cannot pass for values read
        // back.
        resetNtripSettings();
        check(loadNtripSettings() == 1, "a saved file does not load");
        checkSameContent(loaded, ntripSettings);
    }
    return 0;
}
