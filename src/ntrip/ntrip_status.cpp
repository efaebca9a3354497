// Status texts of the source-table download and the stream request.
#include "ntrip/ntrip_status.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "gsm/connection_params.h"
#include "gsm/modem_connection.h"
#include "ntrip/base64.h"
#include "platform/task_memory.h"
#include "platform/ui/dialogs.h"
#include "platform/text_conversions.h"

namespace {

// The caster's 8-bit text as the dialog shows it; a text that cannot be
// converted shows as empty.
std::u16string wideText(const char* text) {
    char16_t* wide = nullptr;
    std::u16string out;
    if (ansiToWide(text, &wide) == kTextOk && wide != nullptr) out = wide;
    taskFree(wide);
    return out;
}

}  // namespace

void showDownloadedRow(HWND statusWindow, const char* mountPoint, const char* format) {
    showStatus(statusWindow, u"Servidor: " + wideText(mountPoint) + u"," + wideText(format));
}

std::string encodedNtripCredentials() {
    if (connectionParams.credentialsSet != 1) return {};
    char credentials[kCredentialsBytes];
    std::memcpy(credentials, connectionParams.credentials, sizeof credentials);
    credentials[kCredentialsBytes - 1] = '\0';
    char* encoded = base64Encode(credentials);
    std::memset(credentials, 0, sizeof credentials);
    std::string text = encoded ? encoded : "";
    std::free(encoded);
    return text;
}
