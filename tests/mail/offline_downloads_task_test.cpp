// Which folders an offline download keeps, and how it cuts the bodies into batches.
#include <gtest/gtest.h>

#include "mail/offline_downloads_task.h"

namespace velta::mail {
namespace {

TEST(OfflineDownload, LeavesOutTrashSpamUnselectableAndGmailsVirtualFolders) {
    const struct {
        Folder folder;
        bool skipped;
    } cases[] = {
        {{"INBOX", "Inbox", 0, 3, FolderRole::Inbox, true}, false},
        {{"Trash", "Trash", 0, 3, FolderRole::Trash, true}, true},
        {{"Junk", "Junk", 0, 3, FolderRole::Spam, true}, true},
        {{"Parent", "Parent", 0, 0, FolderRole::Other, false}, true},
        {{"[Gmail]/All Mail", "All Mail", 0, 3, FolderRole::Archive, true}, true},
        {{"[Google Mail]/Wichtig", "Wichtig", 0, 3, FolderRole::Other, true}, true},
        {{"[GMAIL]/TOUS LES MESSAGES", "Tous", 0, 3, FolderRole::Other, true}, true},
        {{"[Gmail]/Sent Mail", "Sent", 0, 3, FolderRole::Sent, true}, false},
        {{"Projects/All Mail", "All Mail", 0, 3, FolderRole::Other, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.name);
        EXPECT_EQ(skip_offline_folder(c.folder), c.skipped);
    }
}

TEST(OfflineDownload, BodyBatchesHoldAtMost50MessagesAnd15MiB) {
    using Batches = std::vector<std::vector<std::uint32_t>>;
    constexpr std::uint32_t MiB = 1024 * 1024;
    std::vector<std::uint32_t> sixty;
    for (std::uint32_t u = 60; u >= 1; --u) sixty.push_back(u);
    Batches first_fifty(1, std::vector<std::uint32_t>(sixty.begin(), sixty.begin() + 50));
    first_fifty.push_back(std::vector<std::uint32_t>(sixty.begin() + 50, sixty.end()));
    const struct {
        const char* what;
        std::vector<std::uint32_t> uids;
        std::map<std::uint32_t, std::uint32_t> sizes;
        Batches expected;
    } cases[] = {
        {"nothing", {}, {}, {}},
        {"count limit, order kept", sixty, {}, first_fifty},
        {"exactly 15 MiB fits", {3, 2, 1}, {{3, 5 * MiB}, {2, 5 * MiB}, {1, 5 * MiB}}, {{3, 2, 1}}},
        {"one byte over starts a batch", {3, 2, 1}, {{3, 5 * MiB}, {2, 5 * MiB}, {1, 5 * MiB + 1}}, {{3, 2}, {1}}},
        {"a huge message travels alone", {3, 2, 1}, {{3, MiB}, {2, 20 * MiB}, {1, MiB}}, {{3}, {2}, {1}}},
        {"an unknown size counts nothing", {2, 1}, {{2, 15 * MiB}}, {{2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plan_body_batches(c.uids, c.sizes, kBodyBatchCount, kBodyBatchBytes), c.expected);
    }
}

}  // namespace
}  // namespace velta::mail
