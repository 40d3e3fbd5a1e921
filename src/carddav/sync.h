#pragma once
// Synchronisation of CardDAV sources into the address book: every book of
// a source asked for all its vCards with one REPORT; the source's book in
// the contacts table replaced only when every book answered and was read.
// The outcome is recorded in the source (lastSync, lastCount, lastError).

#include <string_view>
#include <vector>

#include "carddav/carddav_env.h"
#include "records/contacts.h"

namespace velta::carddav {

inline constexpr std::string_view kReportBody =
    R"(<?xml version="1.0" encoding="utf-8"?><c:addressbook-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><c:address-data/></d:prop></c:addressbook-query>)";

// Updates `source` in place and in the stored list (when it is still there).
Task<void> sync_source(const CardDavEnv& env, Source& source);
// Every stored source in list order; answers the list as stored afterwards.
Task<std::vector<Source>> sync_all_sources(const CardDavEnv& env);

}  // namespace velta::carddav
