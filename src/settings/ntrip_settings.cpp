// SPDX-License-Identifier: BSD-2-Clause
#include "settings/ntrip_settings.h"

#include "platform/secrets.h"

NtripSettings ntripSettings{};

namespace {

// From the library's load on: the model's pages never reach a core dump.
const bool settingsProtected = [] {
    keepOutOfCoreDumps(&ntripSettings, sizeof ntripSettings);
    return true;
}();

}  // namespace

void resetNtripSettings() {
    wipeSecretBytes(&ntripSettings, sizeof ntripSettings);  // the passwords
    ntripSettings = NtripSettings{};
    forgetKeptPasswords();
}
