#include "settings/ntrip_settings.h"

NtripSettings ntripSettings{};

void resetNtripSettings() {
    ntripSettings = NtripSettings{};
    forgetKeptPasswords();
}
