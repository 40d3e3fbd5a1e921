#pragma once
// The content hash of a synced item's data: SHA-256 of its compact JSON text
// (members in byte order at every depth), first 16 bytes in lower-case hex.
// Equal data gives an equal hash whatever order it was built in.

#include <string>

#include "json/value.h"

namespace velta::sync {

std::string sync_content_hash(const json::Value& data);

}  // namespace velta::sync
