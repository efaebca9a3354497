// SPDX-License-Identifier: BSD-2-Clause
// Seams of the link table for tests, benchmarks and fuzzers. Only they and
// the link table itself include this header.
#pragma once

// Puts every value of the link table back to its state before the library
// was started.
void resetLinkTable();
