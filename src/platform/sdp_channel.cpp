// SPDX-License-Identifier: BSD-2-Clause
#include "platform/sdp_channel.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/barrier.h"
#include "platform/bluez_util.h"
#include "platform/worker_wait.h"

namespace {

// Asks a device over SDP for its Serial Port records and takes the first usable RFCOMM channel
// from the reply. The session is opened without blocking, then the query is sent, and a poll loop
// feeds the library until its callback has filled a stack-held answer. Only a successful answer is
// parsed, record by record. One deadline covers connecting and querying, and each wait also ends
// on the wake descriptor.
constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 30;
// The high 16 bits are the first attribute ID and the low 16 the last: 0x0000 to 0xFFFF.
constexpr uint32_t kAllAttributes = 0x0000FFFF;

// What the asynchronous query hands back once it has ended.
struct Answer {
    bool done = false;
    uint8_t type = 0;
    uint16_t status = 0;
    std::vector<uint8_t> bytes;
};

// Called by libbluetooth's C code: nothing may be thrown through it. An
// answer that cannot be kept counts as a refused query.
void onAnswer(uint8_t type, uint16_t status, uint8_t* rsp, size_t size, void* data) noexcept {
    auto* answer = static_cast<Answer*>(data);
    // Set before the copy, so that the wait loop ends even when the bytes cannot be kept.
    answer->done = true;
    answer->type = type;
    answer->status = guarded("SDP answer", uint16_t{1}, [&] {
        if (rsp && size > 0) answer->bytes.assign(rsp, rsp + size);
        return status;
    });
}

// Real milliseconds left until the deadline, never negative.
int64_t msLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A passed deadline must give 0, since a negative wait would mean no limit.
    return left.count() > 0 ? left.count() : 0;
}

// Closes the session on every return path; this closes its socket too, so the descriptor is never
// closed separately.
struct SessionCloser {
    sdp_session_t* session;
    ~SessionCloser() { sdp_close(session); }
};

int channelOfRecord(sdp_record_t* record) {
    sdp_list_t* protocols = nullptr;
    if (sdp_get_access_protos(record, &protocols) != 0) return -1;
    int channel = sdp_get_proto_port(protocols, RFCOMM_UUID);
    // The protocols come as a list of lists: the inner nodes go first, then the outer ones. The
    // data they point to still belongs to the record.
    for (sdp_list_t* p = protocols; p; p = p->next) sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
    sdp_list_free(protocols, nullptr);
    // A record without RFCOMM gives port 0, which the range check turns into -1.
    return channel >= kFirstChannel && channel <= kLastChannel ? channel : -1;
}

}  // namespace

int serialPortChannelFromAttributeLists(const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0 || size > INT32_MAX) return -1;
    const int total = static_cast<int>(size);
    uint8_t type = 0;
    int listsLength = 0;
    int scanned = sdp_extract_seqtype(bytes, total, &type, &listsLength);
    // The declared length must fit behind the header: with 100 bytes and a 2-byte header, 98
    // passes and 99 is refused.
    if (scanned <= 0 || listsLength > total - scanned) return -1;
    const int end = scanned + listsLength;
    while (scanned < end) {
        int recordSize = 0;
        sdp_record_t* record = sdp_extract_pdu(bytes + scanned, end - scanned, &recordSize);
        if (!record) return -1;
        int channel = channelOfRecord(record);
        sdp_record_free(record);
        if (channel > 0) return channel;
        // Without a positive size the loop would never advance.
        if (recordSize <= 0) return -1;
        scanned += recordSize;
    }
    return -1;
}

int findSerialPortChannel(uint64_t btAddress, int wakeFd, int64_t timeoutRealMs, std::string* error) {
    const std::string device = btAddressText(btAddress);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutRealMs);
    bdaddr_t local{};  // any adapter
    bdaddr_t target{};
    btAddressToBdaddr(btAddress, target.b);
    sdp_session_t* session = sdp_connect(&local, &target, SDP_NON_BLOCKING);
    if (!session) {
        *error = "cannot reach the SDP server of " + device + ": " + std::strerror(errno);
        return -1;
    }
    SessionCloser closer{session};
    const int fd = sdp_get_socket(session);

    int revents = pollWithWakeups(fd, POLLOUT, wakeFd, msLeft(deadline));
    if (revents <= 0) {
        *error = revents == 0 ? "no answer from the SDP server of " + device : "SDP query of " + device + " ended";
        return -1;
    }
    // A failed connect makes the socket writable as well, so only SO_ERROR tells whether it
    // succeeded.
    int socketError = 0;
    socklen_t length = sizeof socketError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0 || socketError != 0) {
        *error = "cannot reach the SDP server of " + device + ": " + std::strerror(socketError ? socketError : errno);
        return -1;
    }

    Answer answer;
    uuid_t serialPort;
    sdp_uuid16_create(&serialPort, SERIAL_PORT_SVCLASS_ID);
    uint32_t range = kAllAttributes;
    // Both lists point at locals, so only their nodes are freed below, whether or not the query
    // started.
    sdp_list_t* search = sdp_list_append(nullptr, &serialPort);
    sdp_list_t* attributes = sdp_list_append(nullptr, &range);
    int started = search && attributes && sdp_set_notify(session, onAnswer, &answer) == 0
                      ? sdp_service_search_attr_async(session, search, SDP_ATTR_REQ_RANGE, attributes)
                      : -1;
    sdp_list_free(search, nullptr);
    sdp_list_free(attributes, nullptr);
    if (started != 0) {
        *error = "cannot send the SDP query to " + device;
        return -1;
    }
    while (!answer.done) {
        // Each round gets only what remains: if connecting took 4000 of 10000 ms, 6000 are left.
        revents = pollWithWakeups(fd, POLLIN, wakeFd, msLeft(deadline));
        if (revents <= 0) {
            *error = revents == 0 ? "no answer from the SDP server of " + device : "SDP query of " + device + " ended";
            return -1;
        }
        // A failed read ends the query through the callback too.
        if (sdp_process(session) < 0 && !answer.done) {
            *error = "the SDP query of " + device + " failed";
            return -1;
        }
    }
    if (answer.type != SDP_SVC_SEARCH_ATTR_RSP || answer.status != 0) {
        *error = "the SDP server of " + device + " refused the query";
        return -1;
    }
    // An empty or malformed answer also gives -1 and so the same error text as a missing service.
    int channel = serialPortChannelFromAttributeLists(answer.bytes.data(), answer.bytes.size());
    if (channel < 0) *error = device + " offers no Serial Port service";
    return channel;
}
