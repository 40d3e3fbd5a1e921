#pragma once
// The wake-up signal of the embedding indexer: writers that queued mails
// notify it; the indexer awaits it when the queue is empty.

#include "core/permit_signal.h"

namespace velta::storage {

using IndexWakeup = PermitSignal;

}  // namespace velta::storage
