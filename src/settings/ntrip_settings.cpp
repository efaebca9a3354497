#include "settings/ntrip_settings.h"

#include "platform/secrets.h"

NtripSettings ntripSettings{};

void resetNtripSettings() {
    wipeSecretBytes(&ntripSettings, sizeof ntripSettings);  // the passwords
    ntripSettings = NtripSettings{};
    forgetKeptPasswords();
}
