// The sign-in outcome: the reason sync cannot run replaces the detail only
// when nothing was done with the key backup; its written form.

#include <gtest/gtest.h>

#include "json/convert.h"
#include "sync/login_outcome.h"

namespace velta::sync {
namespace {

TEST(LoginOutcome, DetailOnlyForNone) {
    const std::vector<std::pair<DirectoryLoginOutcome, DirectoryLoginOutcome>> cases = {
        {{BackupOutcome::None, 3, "old"}, {BackupOutcome::None, 0, "why"}},
        {{BackupOutcome::Restored, 2, std::nullopt}, {BackupOutcome::Restored, 2, std::nullopt}},
        {{BackupOutcome::Saved, 0, std::nullopt}, {BackupOutcome::Saved, 0, std::nullopt}},
        {{BackupOutcome::Error, 0, "sealing"}, {BackupOutcome::Error, 0, "sealing"}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(login_outcome_with_detail(in, "why"), want);
    EXPECT_EQ(json::to_text(login_outcome_with_detail({BackupOutcome::None, 1, std::nullopt}, "the key is elsewhere")),
              R"({"outcome":"none","keys":0,"detail":"the key is elsewhere"})");
    EXPECT_EQ(json::to_text(DirectoryLoginOutcome{BackupOutcome::Restored, 2, std::nullopt}),
              R"({"outcome":"restored","keys":2,"detail":null})");
}

}  // namespace
}  // namespace velta::sync
