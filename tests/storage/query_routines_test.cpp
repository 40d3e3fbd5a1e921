// Match expressions from typed text, and the folders scanned for unseen mail.
#include <gtest/gtest.h>

#include "storage/fts_query.h"
#include "storage/sqlite.h"
#include "storage/unseen_scan.h"

namespace velta::storage {
namespace {

TEST(FtsQueryTerms, OneQuotedPrefixTermPerWord) {
    struct Case { const char* text; std::optional<std::string> want; };
    // Anything that is not a letter or digit separates words, so "budget-2024" gives two terms and
    // typed quotes or stars never reach the result. Non-ASCII letters stay inside words, repeats
    // are kept, and text without a word gives nullopt, not an empty expression.
    const Case cases[] = {
        {"Réunion budget-2024", R"("Réunion"* "budget"* "2024"*)"},
        {"  ,;!? ", std::nullopt},
        {"", std::nullopt},
        {"Αθήνα l'Москва", R"("Αθήνα"* "l"* "Москва"*)"},
        {"AND OR NOT NEAR", R"("AND"* "OR"* "NOT"* "NEAR"*)"},
        {"a \"b\" c*", R"("a"* "b"* "c"*)"},
        {"x x", R"("x"* "x"*)"},
    };
    for (const Case& k : cases) EXPECT_EQ(fts_query_terms(k.text), k.want) << k.text;
}

TEST(FtsQueryTerms, OperatorWordsAreSearchedAsWords) {
    auto c = Connection::open(":memory:", 10);
    ASSERT_TRUE(c.ok());
    // No row has a word starting with "or", while "rock" is a prefix of words in two rows.
    ASSERT_TRUE(c->execute_batch("CREATE VIRTUAL TABLE t USING fts5(body);"
                                 "INSERT INTO t VALUES ('rock and roll');"
                                 "INSERT INTO t VALUES ('not now');"
                                 "INSERT INTO t VALUES ('rocking chair');")
                    .ok());
    struct Case { const char* typed; std::int64_t hits; };
    // Terms side by side must all match: "rock AND" becomes "rock"* "AND"*, which fits only 'rock
    // and roll', since 'rocking chair' has no word starting with "and".
    for (Case k : {Case{"rock AND", 1}, Case{"NOT", 1}, Case{"OR", 0}, Case{"rock", 2}, Case{"AND roll", 1}}) {
        auto q = fts_query_terms(k.typed);
        ASSERT_TRUE(q);
        // A bare AND at the end would be an FTS5 syntax error and show up here as a failed query.
        auto n = c->query_row("SELECT count(*) FROM t WHERE t MATCH ?1", {*q}, col0_int64);
        ASSERT_TRUE(n.ok()) << k.typed << ": " << n.error().text();
        EXPECT_EQ(*n, k.hits) << k.typed;
    }
}

TEST(UnseenScan, PicksFoldersWithMissingUnreadMail) {
    auto folder = [](std::string name, std::uint32_t unread, FolderRole role, bool selectable = true) {
        Folder f;
        f.name = std::move(name);
        f.unread = unread;
        f.role = role;
        f.selectable = selectable;
        return f;
    };
    using R = FolderRole;
    // The excluded roles and NoSelect carry 9, the highest count, so one that slipped through
    // would appear in the result.
    std::vector<Folder> folders = {
        folder("INBOX", 5, R::Inbox),  folder("Sent", 9, R::Sent),     folder("Trash", 9, R::Trash),
        folder("Spam", 9, R::Spam),    folder("Drafts", 9, R::Drafts), folder("NoSelect", 9, R::Other, false),
        folder("Equal", 3, R::Other),  folder("Arch", 7, R::Archive),  folder("Zero", 0, R::Other),
    };
    // INBOX has 5 against 2 and stays; Equal has 3 against 3 and drops out. Arch has no entry,
    // which counts as zero.
    EXPECT_EQ(folders_to_scan_for_unseen(folders, {{"INBOX", 2}, {"Equal", 3}}),
              (std::vector<std::string>{"Arch", "INBOX"}));
    // With an empty map Equal lacks all 3 and comes last, after 7 and 5.
    EXPECT_EQ(folders_to_scan_for_unseen(folders, {}), (std::vector<std::string>{"Arch", "INBOX", "Equal"}));

    // f4 and f9 get count 5, f0 and f5 get 1.
    std::vector<Folder> many;
    for (int i = 0; i < 10; ++i) many.push_back(folder("f" + std::to_string(i), static_cast<std::uint32_t>(i % 5 + 1), R::Other));
    // Counts 1..5,1..5: the two of 1 drop out; equal counts keep list order.
    EXPECT_EQ(folders_to_scan_for_unseen(many, {}),
              (std::vector<std::string>{"f4", "f9", "f3", "f8", "f2", "f7", "f1", "f6"}));
}

}  // namespace
}  // namespace velta::storage
