#include "commands/result_encodings.h"

#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup.h"
#include "commands/dispatch.h"
#include "commands/responses.h"
#include "core/runtime.h"
#include "storage/storage_test_support.h"
#include "support/reply_capture.h"

namespace velta::commands {
namespace {

TEST(ResultEncodings, AnswersKeepEveryKeyAndWriteNothingAsNull) {
    const struct {
        std::string written;
        const char* expected;
    } cases[] = {
        {answer_text(RemoteImagesResult{{{"https://exemple.fr/a.png", "data:image/png;base64,AA=="}},
                                        ImageRoute::Direct, false, std::nullopt, 2, 1}),
         R"({"images":[{"url":"https://exemple.fr/a.png","dataUri":"data:image/png;base64,AA=="}],"route":"direct","quotaExceeded":false,"proxyError":null,"trackers":2,"failed":1})"},
        {answer_text(ThreadPage{}), R"({"messages":[],"earlier":0})"},
        {answer_text(LiveWatchMode::Poll), R"("poll")"},
        {answer_text(AptRepositoryStatus{true, false, false, std::nullopt, std::nullopt, "deb https://exemple.fr stable main"}),
         R"({"applicable":true,"configured":false,"dismissed":false,"suite":null,"configuredSuite":null,"repository":"deb https://exemple.fr stable main"})"},
        {answer_text(UpdateChannelStatus{"0.2.3", "stable", {"stable", "beta"}, "deb"}),
         R"({"version":"0.2.3","channel":"stable","channels":["stable","beta"],"install":"deb"})"},
        {answer_text(AvatarsAnswer{}), "{}"},
        {answer_text(UnreadThreadExtras{{"INBOX", 3u}, {"Archives", 0u}}), R"({"Archives":0,"INBOX":3})"},
        {answer_text(std::optional<UpdateChannelStatus>{}), "null"},
        {answer_text(Unit{}), "null"},
        {answer_text(std::vector<std::int64_t>{0, 0}), "[0,0]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(PendingOpen, ANotificationClickIsTakenOnceAndAnnounced) {
    storage::testing::TempDir dir;
    Runtime rt(1, 1);
    std::vector<std::string> order;
    app::AppHandle app(rt, [&](std::string_view name, std::string_view payload) -> Result<Unit> {
        order.push_back(std::string(name) + " " + std::string(payload));
        return Unit{};
    });
    app.set_window_presenter([&] { order.push_back("fenêtre au premier plan"); });
    auto take = [&] {
        std::shared_ptr<test::ReplyCapture> capture;
        platform::Invocation call = test::make_call("take_pending_open", "{}", capture);
        EXPECT_TRUE(dispatch_command(app, call));
        return capture->now().value_or(test::ReplyCapture::Reply{});
    };
    EXPECT_EQ(take().json, "null");  // before setup: no state, no click

    app::SetupInputs inputs;
    inputs.data_dir = dir.path();
    inputs.read_key = []() -> Result<std::string> { return AppError::secret_store("pas de trousseau"); };
    ASSERT_TRUE(app::setup_app(app, std::move(inputs)).ok());
    auto& notifier = *app.state()->notifier();
    notifier.request_open_mail({"a1", "INBOX", 42});
    notifier.request_open_mail({"a2", "Archives", std::nullopt});  // replaces the first
    EXPECT_EQ(order, (std::vector<std::string>{"fenêtre au premier plan", "mail:open null", "fenêtre au premier plan",
                                               "mail:open null"}));
    EXPECT_EQ(take().json, R"({"accountId":"a2","folder":"Archives","uid":null})");
    EXPECT_EQ(take().json, "null");
    notifier.request_open_mail({"a1", "INBOX", 42});
    EXPECT_EQ(take().json, R"({"accountId":"a1","folder":"INBOX","uid":42})");
    app.state()->startup()->wait_for_database();  // the opening thread has ended
}

}  // namespace
}  // namespace velta::commands
