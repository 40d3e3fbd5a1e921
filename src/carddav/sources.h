#pragma once
// The stored CardDAV sources: one JSON array in the setting
// "carddav_sources"; each source's own password in the credential store
// under "carddav-" + id (a source tied to a mail account uses that
// account's password); its contacts in the address book "carddav:" + id.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "carddav/carddav_env.h"
#include "core/result.h"
#include "records/contacts.h"

namespace velta::carddav {

inline constexpr std::string_view kSourcesSetting = "carddav_sources";

std::string credential_user(std::string_view source_id);  // "carddav-" + id
std::string book_key(std::string_view source_id);         // "carddav:" + id

Result<Source> deserialize_source(std::string_view json);

// Blocking. A missing or unreadable list is an empty list.
std::vector<Source> read_carddav_sources(storage::Db& db);
Result<> write_carddav_sources(storage::Db& db, const std::vector<Source>& sources);
// A source that signs in with an account's password reads the entry its row names.
Result<std::string> source_password(storage::Db& db, CredentialStore* store, const Source& source);

// Runs `change` on the stored list and writes it back, under the list's
// lock and on the blocking pool. `change` answers false to leave the list
// unwritten.
Task<Result<>> change_carddav_sources(const CardDavEnv& env, std::function<bool(std::vector<Source>&)> change);
Task<std::vector<Source>> load_carddav_sources(const CardDavEnv& env);

// Deletes the source's own credential (a failure is ignored), drops it
// from the list and empties its address book. An unknown id still empties
// the book.
Task<Result<>> remove_carddav_source(const CardDavEnv& env, std::string id);

}  // namespace velta::carddav
