#pragma once
// A transport read that gives up when a stop comes first: an interrupt
// raised or a deadline reached. Readiness of the socket is only a hint (TLS
// records without application data, part of a record, spurious wake-ups),
// so the read itself is what races the stop, never a readiness wait before it.

#include <cstddef>

#include <boost/system/error_code.hpp>

#include "core/async.h"
#include "core/cancel_token.h"
#include "core/clock.h"
#include "mail/imap/transport.h"

namespace velta::imap {

struct ReadStop {
    Clock& clock;
    SteadyTime deadline;
    const CancelToken& interrupt;
};

struct StoppableRead {
    std::size_t bytes = 0;            // read, even when the stop came first
    boost::system::error_code error;  // the read's own failure
    bool stopped = false;             // the stop came first
};

// A read stopped before it got anything consumes nothing: the transport
// reads on from the same place next time.
Task<StoppableRead> read_some_until(Transport& t, char* data, std::size_t size, const ReadStop& stop);

}  // namespace velta::imap
