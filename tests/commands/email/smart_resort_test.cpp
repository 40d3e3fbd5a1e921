// resort_cached_mails with a model: after ten or more decisions it answers
// active statistics, gives undecided mail a learned category, spreads a
// label with five positives and tells the front end.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "commands/search_commands.h"
#include "json/convert.h"
#include "mail_harness.h"
#include "storage/db/categories.h"
#include "storage/db/mail_labels.h"
#include "storage/db/settings.h"

namespace velta::commands {
namespace {

using namespace testing;

// "topic K" in the text puts the vector on axis 20*K, the mail's number a
// little beside it.
std::optional<std::vector<float>> topic_vector(std::string_view text) {
    // Positions count from the found marker: in "topic 2 3" the digit 2 is six characters on and
    // the 3 eight, so axis 40 gets 1.0 and axis 44 gets 0.2. One character is read for each
    // number, so both must stay single digits.
    const auto at = text.find("topic ");
    // Text without the marker gets no vector instead of one that would look like topic 0.
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t k = static_cast<std::size_t>(text[at + 6] - '0');
    const std::size_t n = static_cast<std::size_t>(text[at + 8] - '0');
    std::vector<float> v(256, 0.0f);
    v[k * 20] = 1.0f;
    // Two mails of one topic share the main axis and have a cosine of 1 / 1.04, about 0.96; two
    // topics share no axis and have 0. With n at most 5 the side axis stays below the next
    // topic's.
    v[k * 20 + 1 + n] = 0.2f;
    return v;
}

TEST(SmartCategories, ResortAfterTenDecisionsLearnsCategoriesAndLabels) {
    MailHarness h;
    h.account(1);
    static constexpr const char* names[] = {"primary", "newsletters", "promotions", "notifications"};
    std::uint32_t uid = 1;
    // Uids run 1 to 24, six to a topic: uid = 6 * k + n + 1. The checks below rely on this layout.
    for (int k = 0; k < 4; ++k)
        for (int n = 0; n < 6; ++n, ++uid) {
            h.cache("INBOX", uid);
            h.sql("UPDATE emails_cache SET subject = 'topic " + std::to_string(k) + " " + std::to_string(n) +
                  "' WHERE uid = " + std::to_string(uid));
            // Three decisions in each of four topics make the 12 expected below; the other 12
            // mails are left undecided.
            if (n < 3) {
                ASSERT_TRUE(storage::db_set_user_category(*h.db, "acc", "INBOX", uid, std::string(names[k])).ok());
            }
            // Uids 1 to 5 are the label's five positives. Uid 6 has the same topic and no label,
            // so it is the one the label can spread to.
            if (k == 0 && n < 5) {
                ASSERT_TRUE(storage::db_set_email_label(*h.db, "acc", "INBOX", uid, "work", true).ok());
            }
        }
    ASSERT_TRUE(storage::db_set_setting(*h.db, "prefs", R"({"labels":[{"id":"work","name":"Work"}]})").ok());
    ASSERT_TRUE(storage::db_set_setting(*h.db, "smart_categories", "on").ok());
    const auto folder = h.dir.path() / "model";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "model.bin") << "m";
    const search::SemanticModelFile files[] = {{"model.bin", 1, ""}};

    std::vector<std::string> events;
    h.env.emit = [&](std::string_view name, std::string payload) { events.push_back(std::string(name) + " " + payload); };
    std::mutex lock;
    // Raised before the run and shared by pointer, so the last check on it shows that the run
    // lowered it.
    h.retrain = true;
    search::SmartRunEnv runs;
    runs.run_lock = &lock;
    runs.retrain_pending = &h.retrain;
    runs.model_folder = folder;
    runs.files = files;
    // The loader hands back topic_vector and never opens the file in the folder.
    runs.load_model = [] { return std::optional<search::SemanticEmbedFn>(topic_vector); };
    auto stats = h.run(resort_cached_mails_body(h.env, runs));
    ASSERT_TRUE(stats.ok()) << stats.error().text();
    ASSERT_TRUE(*stats);
    EXPECT_TRUE((*stats)->active);
    EXPECT_EQ((*stats)->decisions, 12u);
    EXPECT_GE((*stats)->predicted, 8u);
    ASSERT_TRUE((*stats)->model_accuracy);
    // Comparing the whole vector also proves that the event was sent once and that no other went
    // out.
    EXPECT_EQ(events, std::vector<std::string>{"mail:categories_changed null"});
    EXPECT_FALSE(h.retrain.load());

    auto learned = storage::db_get_effective_categories(*h.db, "acc", "INBOX", {4, 5, 6, 10, 11, 12, 16, 17, 18, 22, 23, 24});
    ASSERT_TRUE(learned.ok());
    // The division undoes the uid layout: uid 16 gives 15 / 6 = 2, "promotions".
    for (auto [u, category] : *learned) EXPECT_EQ(category, names[(u - 1) / 6]) << u;
    auto labels = storage::db_get_email_labels(*h.db, "acc", "INBOX", {6, 7, 12});
    ASSERT_TRUE(labels.ok());
    // Uids 7 and 12 belong to another topic and must stay unlabelled; a mail without labels has no
    // entry in the map.
    EXPECT_EQ(*labels, (std::map<std::uint32_t, std::vector<std::string>>{{6, {"work"}}}));
    // The statistics the status command shows.
    auto status = h.run(smart_categories_status_body(h.env, folder));
    ASSERT_TRUE(status.ok());
    const json::Object* shown = status->stats.if_object();
    ASSERT_TRUE(shown);
    const json::Value* active = shown->find("active");
    EXPECT_TRUE(active && active->is_bool() && active->as_bool());
}

}  // namespace
}  // namespace velta::commands
