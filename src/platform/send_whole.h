// SPDX-License-Identifier: BSD-2-Clause
// Sending a whole text through a backend whose one call may take only part
// of it (a kernel socket with a full buffer, a serial line): the rest goes
// in further calls, and the send fails only when the rest cannot go.
#pragma once

// send(rest, left) returns the bytes it took, or <= 0 when it could take
// none (failed). Returns count when everything went, else -1.
template <class Send>
int sendWhole(const char* data, int count, Send&& send) {
    int done = 0;
    while (done < count) {
        int taken = send(data + done, count - done);
        if (taken <= 0) return -1;
        done += taken;
    }
    return count;
}
