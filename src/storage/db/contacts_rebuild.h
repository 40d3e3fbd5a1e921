#pragma once
// Recomputes the mail-history side of the address book from the cached
// mail: how often each address was written to and heard from, when last,
// under which names, and whether it is known from a shareable account.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "storage/db.h"

namespace velta::storage {

// Answers the number of contacts afterwards. Books, book names and the
// hidden flag are left alone; nothing is deleted.
Result<std::int64_t> db_rebuild_contacts(Db& db);
// Names already known are kept; sent never decreases; received follows the history.
Result<> db_upsert_history_contact(Connection& c, std::string_view address, const std::optional<std::string>& name,
                                   std::optional<std::int64_t> sent, std::optional<std::int64_t> received,
                                   std::optional<std::int64_t> last_at, bool open,
                                   const std::optional<std::string>& open_name);
// noreply, ne-pas-repondre, mailer-daemon, bounces+… and their kin.
bool is_noreply_address(std::string_view address);

}  // namespace velta::storage
