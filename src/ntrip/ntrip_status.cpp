// SPDX-License-Identifier: BSD-2-Clause
// Status texts of the source-table download and the stream request.
#include "ntrip/ntrip_status.h"

#include <cstring>
#include <string>

#include "gsm/connection_params.h"
#include "gsm/modem_connection.h"
#include "gsm/step_report.h"
#include "links/link_io.h"
#include "ntrip/base64.h"
#include "platform/secrets.h"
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
    showDialogStatus(statusWindow, u"Servidor: " + wideText(mountPoint) + u"," + wideText(format));
}

namespace {

// The reply part masked with the credentials' Base64, made in secret memory.
std::string maskedCasterReply(const ReceiverLink& link, bool fromStart) {
    SecretBuffer encoded;
    if (connectionParams.credentialsSet == 1) {
        SecretBuffer credentials(kCredentialsBytes);
        if (credentials) {
            std::memcpy(credentials.data(), connectionParams.credentials, kCredentialsBytes - 1);
            char* base64 = base64Encode(credentials.data());
            encoded = SecretBuffer::adopt(base64, base64 ? std::strlen(base64) + 1 : 0);
        }
    }
    const LinkExchange& exchange = lastExchange(link);
    return fromStart ? maskedReplyStart(exchange, encoded.text()) : maskedReplyEnd(exchange, encoded.text());
}

}  // namespace

std::string casterFirstLine(const ReceiverLink& link) { return firstReplyLine(maskedCasterReply(link, true)); }

std::string casterLastLine(const ReceiverLink& link) { return lastReplyLine(maskedCasterReply(link, false)); }
