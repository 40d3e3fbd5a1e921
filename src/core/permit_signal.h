#pragma once
// An asynchronous wake-up that keeps one permit: notifications given while
// nobody waits collapse into one pending wake-up that the next wait consumes
// at once. Copies share one signal. Thread-safe.

#include <memory>

#include "core/async.h"

namespace velta {

class PermitSignal {
public:
    PermitSignal();

    void notify();
    // Completes on a notification (a pending one at once) and consumes it.
    // When the wait itself is cancelled it ends with operation_aborted and
    // leaves the permit alone.
    Task<void> wait();
    // Consumes a pending notification without waiting; false when none.
    bool take_pending();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velta
