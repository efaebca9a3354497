// SPDX-License-Identifier: BSD-2-Clause
// The NTRIP settings file the flow tests start from: one operator and one
// caster, both selected, with authentication, saved as the dialogs save it.
#pragma once

#include <cstdio>
#include <string>

#include "settings/ntrip_settings.h"

inline void saveSettingsFor(const std::string& host, int port, const std::string& user,
                            const std::string& password) {
    const auto copy = [](char* field, const std::string& text) {
        std::snprintf(field, kSettingsValueBytes, "%s", text.c_str());
    };
    resetNtripSettings();
    NtripSettings& s = ntripSettings;
    copy(s.operators[0].name, "internet");
    copy(s.operators[0].server, "internet");
    s.operatorCount = 1;
    copy(s.servers[0].name, "Test caster");
    copy(s.servers[0].ip, host);
    copy(s.servers[0].port, std::to_string(port));
    s.serverCount = 1;
    s.hasCurrent = 1;
    copy(s.currentOperator, "0");
    copy(s.currentServer, "0");
    copy(s.auth, "yes");
    copy(s.user, user);
    copy(s.password, password);
    saveNtripSettings();
    resetNtripSettings();  // the dialog reads the file, not what is left here
}
