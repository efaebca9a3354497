// SPDX-License-Identifier: BSD-2-Clause
// A receive's status by name in test failures (not as the bytes of an enum).
#pragma once

#include <ostream>

#include "platform/rfcomm.h"

inline void PrintTo(ReceiveStatus status, std::ostream* out) {
    switch (status) {
        case ReceiveStatus::Received:
            *out << "Received";
            return;
        case ReceiveStatus::PeerClosed:
            *out << "PeerClosed";
            return;
        case ReceiveStatus::TimedOut:
            *out << "TimedOut";
            return;
        case ReceiveStatus::Failed:
            *out << "Failed";
            return;
    }
    *out << "ReceiveStatus " << static_cast<int>(status);
}
