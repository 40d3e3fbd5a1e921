/*
 * Serves the contacts table: ranked listing and search, hiding, counting sent mail and replacing
 * the members of a book. Hiding and both recipient writers first turn an address into its key with
 * contact_address_key, so that spellings differing in case or outer blanks meet in one row. The
 * search column is derived from book_name, name and email, so the recipient writers refresh it
 * right after their upsert.
 */
#include "storage/db/contacts.h"

#include "text/unicode_text.h"
#include "storage/db/deferred_transaction.h"

namespace velta::storage {

namespace {

// Empty parts are dropped: "a,,b" gives a and b, and an empty text gives no books rather than one
// with an empty name.
std::vector<std::string> split_books(std::string_view books) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= books.size()) {
        size_t j = books.find(',', i);
        if (j == std::string_view::npos) j = books.size();
        if (j > i) out.emplace_back(books.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string join_books(const std::vector<std::string>& books) {
    std::string out;
    for (const auto& b : books) {
        if (!out.empty()) out += ',';
        out += b;
    }
    return out;
}

// Lower-cased, accents folded: the form of the stored search text.
std::string fold_for_search(std::string_view text) {
    std::string out;
    fold_accents(out, mail::unicode_lower(text));
    return out;
}

// For a LIKE with ESCAPE '\': a typed 50%_a becomes 50\%\_a and matches literally. The backslash
// itself is doubled, or it would escape whatever follows it.
std::string like_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "\\%";
        else if (c == '_') out += "\\_";
        else out += c;
    }
    return out;
}

// Two sent, five received and a book give 2 * 3 + 5 + 2 = 13; being in several books still adds 2
// once.
constexpr std::string_view kScore = "(sent * 3 + received + CASE WHEN books != '' THEN 2 ELSE 0 END)";

}  // namespace

// Columns are taken by position, so a select that uses this must give email, shown name, sent,
// received, last_at and books in that order.
Result<Contact> contact_from_row(const Row& r) {
    Contact c;
    VELTA_ASSIGN_OR_RETURN(c.email, r.text(0));
    VELTA_ASSIGN_OR_RETURN(c.name, r.opt_text(1));
    VELTA_ASSIGN_OR_RETURN(c.sent, r.int64(2));
    VELTA_ASSIGN_OR_RETURN(c.received, r.int64(3));
    VELTA_ASSIGN_OR_RETURN(c.last_at, r.opt_int64(4));
    VELTA_ASSIGN_OR_RETURN(std::string books, r.text(5));
    c.books = split_books(books);
    return c;
}

Result<std::int64_t> db_count_contacts(Connection& c) {
    return c.query_row("SELECT count(*) FROM contacts", {}, col0_int64);
}

Result<ContactSearchRefresh> ContactSearchRefresh::prepare(Connection& c) {
    ContactSearchRefresh r;
    VELTA_ASSIGN_OR_RETURN(r.read_, c.prepare("SELECT name, book_name FROM contacts WHERE email = ?1"));
    VELTA_ASSIGN_OR_RETURN(r.write_, c.prepare("UPDATE contacts SET search = ?2 WHERE email = ?1"));
    return r;
}

Result<> ContactSearchRefresh::run(std::string_view address) {
    // A run that failed halfway can leave the statement stepped, and SQLite refuses to bind until
    // it is reset.
    read_.reset();
    VELTA_TRY(read_.bind({address}));
    VELTA_ASSIGN_OR_RETURN(bool has, read_.step());
    // A missing row is an error, so callers write the row before refreshing it.
    if (!has) return Connection::no_rows_error();
    std::string search;
    {
        const Row r = read_.row();
        VELTA_ASSIGN_OR_RETURN(auto name, r.opt_text(0));
        VELTA_ASSIGN_OR_RETURN(auto book_name, r.opt_text(1));
        search = contact_search_text(book_name, name, address);
    }
    read_.reset();
    VELTA_TRY(write_.execute({address, search}));
    return ok();
}

std::string contact_search_text(const std::optional<std::string>& book_name, const std::optional<std::string>& name,
                                std::string_view address) {
    const std::string raw = book_name.value_or("") + " " + name.value_or("") + " " + std::string(address);
    return std::string(mail::trim_unicode_space(fold_for_search(raw)));
}

Result<> db_refresh_contact_search(Connection& c, std::string_view address) {
    VELTA_ASSIGN_OR_RETURN(auto refresh, ContactSearchRefresh::prepare(c));
    return refresh.run(address);
}

Result<std::vector<Contact>> db_list_contacts(Db& db) {
    return db.with_connection([&](Connection& c) {
        return c.query_all(std::string("SELECT email, coalesce(book_name, name), sent, received, last_at, books FROM "
                                       "contacts WHERE hidden = 0 AND (sent > 0 OR books != '' OR received > 0) "
                                       "ORDER BY ") +
                               std::string(kScore) + " DESC, last_at DESC",
                           {}, contact_from_row);
    });
}

Result<std::vector<Contact>> db_search_contacts(Db& db, std::string_view query, std::int64_t limit,
                                                bool shareable_only) {
    // Folded like the stored text, then escaped last. A blank query trims to '' and takes the
    // other branch of the WHERE.
    const std::string q = like_escape(fold_for_search(mail::trim_unicode_space(query)));
    // A match anywhere in the search text counts, but one at the start of a word comes first
    // whatever its score: for ann, "jo ann" goes before "joanne".
    const std::string sql =
        "SELECT email, coalesce(book_name, CASE WHEN ?3 THEN open_name ELSE name END), sent, received, last_at, books "
        "FROM contacts WHERE hidden = 0 AND (?3 = 0 OR shareable = 1) "
        "AND (?1 = '' AND (sent > 0 OR books != '') OR ?1 != '' AND search LIKE '%' || ?1 || '%' ESCAPE '\\') "
        "ORDER BY (?1 != '' AND (search LIKE ?1 || '%' ESCAPE '\\' OR search LIKE '% ' || ?1 || '%' ESCAPE '\\')) DESC, " +
        std::string(kScore) + " DESC, last_at DESC LIMIT ?2";
    return db.with_connection([&](Connection& c) { return c.query_all(sql, {q, limit, shareable_only}, contact_from_row); });
}

Result<> db_hide_contact(Db& db, std::string_view address) {
    const std::string key = contact_address_key(address);
    return db.with_connection([&](Connection& c) -> Result<> {
        // The row stays with its counts, and an address without a row is no error. The next sent
        // mail to it clears the mark in db_record_sent_contact.
        VELTA_TRY(c.execute("UPDATE contacts SET hidden = 1 WHERE email = ?1", {key}));
        return ok();
    });
}

Result<> db_record_sent_contact(Db& db, const std::vector<Recipient>& recipients, std::int64_t at, bool shareable) {
    return db.with_connection([&](Connection& c) -> Result<> {
        for (const auto& [address, name] : recipients) {
            const std::string key = contact_address_key(address);
            if (!is_plausible_address(key)) continue;
            const auto cleaned = clean_contact_name(name, key);
            // A cleaned name replaces the stored one, no name keeps it. last_at needs the coalesce
            // because SQLite's max() of several arguments is NULL when one of them is. A later
            // mail that is not shareable leaves shareable as it was.
            VELTA_TRY(c.execute(
                "INSERT INTO contacts (email, name, sent, last_at, hidden, shareable, open_name) VALUES (?1, ?2, 1, ?3, "
                "0, CASE WHEN ?4 THEN 1 END, CASE WHEN ?4 THEN ?2 END) ON CONFLICT(email) DO UPDATE SET sent = sent + "
                "1, last_at = max(coalesce(last_at, 0), ?3), name = coalesce(?2, name), hidden = 0, shareable = CASE "
                "WHEN ?4 THEN 1 ELSE shareable END, open_name = CASE WHEN ?4 THEN coalesce(?2, open_name) ELSE "
                "open_name END",
                {key, cleaned, at, shareable}));
            VELTA_TRY(db_refresh_contact_search(c, key));
        }
        return ok();
    });
}

Result<std::uint64_t> db_replace_contact_book(Db& db, std::string_view book, const std::vector<Recipient>& entries) {
    return db.with_connection([&](Connection& c) {
        return with_deferred_transaction(c, [&]() -> Result<std::uint64_t> {
            std::vector<std::pair<std::string, std::string>> members;
            // The added commas make book "work" match ",home,work," but not ",homework,". LIKE
            // treats % and _ in the name as wildcards and by default ignores ASCII case, so other
            // rows may come along; the exact comparison below keeps their books.
            VELTA_TRY(c.for_each_row("SELECT email, books FROM contacts WHERE ',' || books || ',' LIKE '%,' || ?1 || ',%'",
                                     {book}, [&](const Row& r) -> Result<> {
                                         VELTA_ASSIGN_OR_RETURN(std::string e, r.text(0));
                                         VELTA_ASSIGN_OR_RETURN(std::string b, r.text(1));
                                         members.emplace_back(std::move(e), std::move(b));
                                         return ok();
                                     }));
            for (const auto& [email, books] : members) {
                std::vector<std::string> rest;
                for (auto& b : split_books(books))
                    if (b != book) rest.push_back(std::move(b));
                VELTA_TRY(c.execute("UPDATE contacts SET books = ?2, book_name = CASE WHEN ?2 = '' THEN NULL ELSE "
                                    "book_name END WHERE email = ?1",
                                    {email, join_books(rest)}));
            }
            std::uint64_t written = 0;
            for (const auto& [address, name] : entries) {
                const std::string key = contact_address_key(address);
                if (!is_plausible_address(key)) continue;
                const auto cleaned = clean_contact_name(name, key);
                // Read after the removal above, so the book is missing here unless an earlier
                // entry had the same key; the check below keeps it from being listed twice.
                VELTA_ASSIGN_OR_RETURN(auto current,
                                       c.query_opt("SELECT books FROM contacts WHERE email = ?1", {key}, col0_text));
                auto books = split_books(current.value_or(""));
                if (std::find(books.begin(), books.end(), book) == books.end()) books.emplace_back(book);
                VELTA_TRY(c.execute("INSERT INTO contacts (email, book_name, books, shareable) VALUES (?1, ?2, ?3, 1) "
                                    "ON CONFLICT(email) DO UPDATE SET book_name = coalesce(?2, book_name), books = ?3, "
                                    "shareable = 1",
                                    {key, cleaned, join_books(books)}));
                VELTA_TRY(db_refresh_contact_search(c, key));
                ++written;
            }
            // Runs last, once the entries have their book again; it removes rows with no book and
            // no counted mail, whichever book they came from.
            VELTA_TRY(c.execute("DELETE FROM contacts WHERE books = '' AND sent = 0 AND received = 0"));
            return written;
        });
    });
}

}  // namespace velta::storage
