#pragma once
// The address book: one row per address, fed by sent mail, the mail
// history and CardDAV books; listed, searched and shared in a restricted view.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "records/contacts.h"
#include "storage/db.h"
#include "storage/db/contact_text.h"

namespace velta::storage {

using Recipient = std::pair<std::string, std::optional<std::string>>;  // address, name

// Visible contacts that were written to, received from or are in a book, best ranked first.
Result<std::vector<Contact>> db_list_contacts(Db& db);
// An empty query lists contacts written to or in a book. The shareable view
// names contacts by book name, else by the name learned from shareable sources.
Result<std::vector<Contact>> db_search_contacts(Db& db, std::string_view query, std::int64_t limit,
                                                bool shareable_only);
Result<> db_hide_contact(Db& db, std::string_view address);
// Counts one sent mail per recipient; no transaction: recipients before a failure stay counted.
Result<> db_record_sent_contact(Db& db, const std::vector<Recipient>& recipients, std::int64_t at,
                                bool shareable);
// Makes the entries the exact members of the book; answers the entries written.
Result<std::uint64_t> db_replace_contact_book(Db& db, std::string_view book, const std::vector<Recipient>& entries);

Result<std::int64_t> db_count_contacts(Connection& c);
Result<> db_refresh_contact_search(Connection& c, std::string_view address);
// The stored search text of a contact: book name, name and address, folded.
std::string contact_search_text(const std::optional<std::string>& book_name, const std::optional<std::string>& name,
                                std::string_view address);
// The same refresh with its two statements prepared once, for writers of
// many rows; lives no longer than the connection.
class ContactSearchRefresh {
public:
    static Result<ContactSearchRefresh> prepare(Connection& c);
    Result<> run(std::string_view address);

private:
    Statement read_, write_;
};
Result<Contact> contact_from_row(const Row& r);

}  // namespace velta::storage
