// SPDX-License-Identifier: BSD-2-Clause
#include "gsm/modem_channel.h"

#include "links/link_io.h"

// Boxes that speak the extended protocol switch with "$VRS+9" and name
// themselves either way; the older ones know only "$VRS+".
int openModemChannel(ReceiverLink& link) {
    if (link.extendedBox == 1) {
        return sendAndWaitEither(link, "$VRS+9\r\n", "Device  ON", "Wavecom ON") != 0 ? 1 : 0;
    }
    return sendAndWait(link, "$VRS+\r\n", "Wavecom ON\r\n");
}

void closeModemChannel(ReceiverLink& link) {
    if (link.extendedBox == 1) {
        sendAndWaitEither(link, "$VRS-\r\n", "Device  OFF\r\n", "Wavecom OFF\r\n");
    } else {
        sendAndWait(link, "$VRS-\r\n", "Wavecom OFF\r\n");
    }
}
