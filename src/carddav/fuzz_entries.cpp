/*
 * Feeds raw bytes to both parsers and drops the results, so only their behaviour while parsing
 * matters.
 */
#include "carddav/fuzz_entries.h"

#include "carddav/multistatus.h"
#include "carddav/vcard.h"

namespace velta::carddav::fuzz {

void vcard(std::string_view bytes) { (void)parse_vcard(bytes); }

void multistatus(std::string_view bytes) { (void)parse_multistatus(bytes); }

}  // namespace velta::carddav::fuzz
