#pragma once
// The wake-up signal of the embedding indexer: writers that queued mails
// notify it; the indexer awaits it when the queue is empty. It keeps one
// permit, so notifications given while nobody waits collapse into one
// pending wake-up that the next wait consumes at once. Thread-safe.

#include <memory>

#include "core/async.h"

namespace velta::storage {

class IndexWakeup {
public:
    IndexWakeup();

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

}  // namespace velta::storage
