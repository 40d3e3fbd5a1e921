// Which UIDs the mail cache already holds, for the search of unread mail
// outside it.
#include <gtest/gtest.h>

#include "mail/imap/message_fetch.h"
#include "storage/mail_fixture.h"

namespace velta::imap {
namespace {

using storage::testing::MailRow;

class CachedUids : public storage::testing::MailDbTest {};

TEST_F(CachedUids, OnlyThisAccountAndFolder) {
    for (std::uint32_t uid : {1u, 3u}) storage::testing::insert_mail(db(), MailRow{.uid = uid});
    storage::testing::insert_mail(db(), MailRow{.account = "a2", .uid = 2});
    storage::testing::insert_mail(db(), MailRow{.folder = "Archive", .uid = 4});
    Account a1;
    a1.id = "a1";
    EXPECT_EQ(cached_uids_among(db(), a1, "INBOX", {1, 2, 3, 4}), (std::set<std::uint32_t>{1, 3}));
    EXPECT_TRUE(cached_uids_among(db(), a1, "INBOX", {7, 8}).empty());
    Account other;
    other.id = "nobody";
    EXPECT_TRUE(cached_uids_among(db(), other, "INBOX", {1, 3}).empty());
}

}  // namespace
}  // namespace velta::imap
