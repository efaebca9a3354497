// SPDX-License-Identifier: BSD-2-Clause
// Inside the RFCOMM sockets (rfcomm.h): the handles and calls of rfcomm.h are
// every system's (rfcomm_sockets.cpp); each system's rfcomm file makes the
// endpoints of its backends.
#pragma once

#include <memory>

#include "platform/rfcomm.h"
#include "platform/test_support.h"

// A new endpoint of the backend GNSSLINK_BLUETOOTH names, or nullptr (the
// diagnostics say why). In each system's rfcomm file.
std::unique_ptr<RfcommEndpoint> createSystemEndpoint();

// A handle for the endpoint.
SocketHandle addSocket(std::shared_ptr<RfcommEndpoint> endpoint);
