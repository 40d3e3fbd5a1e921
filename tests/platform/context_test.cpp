/*
 * Builds the application context from the embedded assets and checks what it holds, then sends
 * updater commands through an IPC router. In the second test a grant table admits the command, the
 * plugin answers through a Resolver, and a local sink stores the reply as text.
 */
#include <gtest/gtest.h>

#include "platform/context/app_context.h"
#include "platform/plugins/standard_plugins.h"
#include "platform/shell/ipc_router.h"

using namespace velta::platform;

TEST(AppContext, BuiltOnTheContextThreadWithIconAndGrants) {
    auto ctx = build_app_context_on_context_thread(embedded_asset_table());
    ASSERT_TRUE(ctx.ok()) << ctx.error().text();
    EXPECT_EQ(ctx->config.identifier, "app.velta.mails");
    ASSERT_TRUE(ctx->assets);
    EXPECT_NE(ctx->assets->find("/index.html"), nullptr);
    ASSERT_TRUE(ctx->default_icon.has_value());
    EXPECT_GT(ctx->default_icon->width, 0);
    // Four bytes per pixel. The cast comes first so that the product is computed in size_t rather
    // than int.
    EXPECT_EQ(ctx->default_icon->rgba.size(),
              static_cast<std::size_t>(ctx->default_icon->width) * ctx->default_icon->height * 4);
    EXPECT_EQ(ctx->grants.allowed.size(), 137u);  // "zav:default" leaves out lock
    EXPECT_EQ(ctx->package.name, "Corvane");

    EXPECT_FALSE(decode_png_icon("not a png").ok());
}

TEST(UpdaterPlugin, WithoutEndpointsEveryCheckFails) {
    // The page is not granted the updater; a table that grants it shows the plugin's own answer.
    GrantTable t = resolve_capability(permission_manifests(), {"test", {"main"}, {}, {"updater:default"}}).value();
    IpcRouter router(t);
    router.add_plugin(make_updater_plugin(R"({"endpoints":[],"pubkey":"k"})").value());
    for (const char* cmd : {"plugin:updater|check", "plugin:updater|download_and_install"}) {
        struct Sink : ReplySink {
            std::string* out;
            // The prefix records whether the command succeeded, so one comparison checks both
            // outcome and text.
            void deliver(bool ok, std::string json) override { *out = (ok ? "ok " : "err ") + json; }
        };
        std::string answer;
        auto sink = std::make_shared<Sink>();
        // The sink writes through a raw pointer to a local string. It is read straight after
        // route(), so the reply must arrive before that call returns.
        sink->out = &answer;
        InvokeRequest req;
        req.name = cmd;
        req.window_label = "main";
        req.origin = {true, "corvane://localhost/"};
        router.route(Invocation{std::move(req), Resolver(sink), {}});
        EXPECT_EQ(answer, "err \"Updater does not have any endpoints set.\"") << cmd;
    }
}
