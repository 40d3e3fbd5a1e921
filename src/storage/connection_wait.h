#pragma once
// How long a thread waited for the store's connection, for tracing where the
// time goes when one long holder keeps the others out (start-up, bulk work).

#include <chrono>

namespace velta::storage {

// Writes the trace line "connexion attendue {} ms par {}" (the waiting
// thread's name) when the trace level is on for the storage target and the
// wait lasted a millisecond or more; otherwise costs a level check.
void note_connection_wait(std::chrono::steady_clock::duration waited);

}  // namespace velta::storage
