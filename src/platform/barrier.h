// SPDX-License-Identifier: BSD-2-Clause
// The library's exception barrier: nothing it throws (an allocation that
// fails, a container that cannot grow) may reach the host, whose process
// would end. Every export, every thread entry of the library and every
// callback that C code calls runs its work through guarded().
#pragma once

#include <exception>
#include <type_traits>

// Writes one error line of the diagnostics about the exception being handled
// ("library: <where>: internal failure: <what>"; straight to standard error
// when even that cannot be made); a repeat of the line is written at most
// once a minute, as every line of the diagnostics. Call only from a catch
// block.
void reportInternalFailure(const char* where) noexcept;

// The result of work, or failure when it threw (reported as above).
template <class Result, class Work>
Result guarded(const char* where, Result failure, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        reportInternalFailure(where);
        return failure;
    }
}

// The same for work without a result.
template <class Work>
void guarded(const char* where, Work&& work) noexcept {
    try {
        work();
    } catch (...) {
        reportInternalFailure(where);
    }
}
