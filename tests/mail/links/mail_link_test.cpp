/*
 * Pins how a mail link click is read from a URL and what answer it gets. The path table feeds the
 * same input to the parser and to the response builder, so a path that parses is exactly one that
 * gets 204. The navigation table then tests whole URLs, where scheme and host decide as well as
 * the path. The last test runs both handlers against one recording emitter whose list of events
 * grows from step to step, so its counts depend on the order of the calls.
 */
#include "mail/links/mail_link.h"
#include "mail/links/mail_links_plugin.h"

#include <gtest/gtest.h>

namespace velta::mail {
namespace {

TEST(MailLinks, PathTable) {
    // The index is an unsigned 64-bit number: 18446744073709551615 is its maximum and parses, and
    // one more is refused instead of wrapping to 0. A plus sign and leading zeros are accepted, so
    // "+7" and "007" both give 7.
    const std::pair<std::string_view, std::optional<MailLinkClick>> cases[] = {
        {"/0a1B/42", MailLinkClick{"0a1B", 42}},
        {"///0a1B/42", MailLinkClick{"0a1B", 42}},
        {"/ff/+7", MailLinkClick{"ff", 7}},
        {"/ff/007", MailLinkClick{"ff", 7}},
        {"/ff/18446744073709551615", MailLinkClick{"ff", 18446744073709551615ull}},
        {"/ff/18446744073709551616", std::nullopt},
        {"/ff/7/", std::nullopt},
        {"/ff", std::nullopt},
        {"/ff/", std::nullopt},
        {"/ff/+", std::nullopt},
        {"/ff/-7", std::nullopt},
        {"/xyz/1", std::nullopt},
        {"//1", std::nullopt},
        {"/ff/1a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, want] : cases) {
        EXPECT_EQ(parse_mail_link_path(path), want) << path;
        const auto [click, response] = mail_link_response(path);
        EXPECT_EQ(response.status, want ? 204 : 404) << path;
        EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
        EXPECT_TRUE(response.body.empty());
        EXPECT_TRUE(response.content_type.empty());  // exactly one header
    }
}

TEST(MailLinks, NavigationVerdicts) {
    // Host case, an explicit port 443, a query and a fragment do not change the verdict, but plain
    // http to the same host is blocked.
    const std::pair<std::string_view, NavigationDecision> cases[] = {
        {"https://veltalink.invalid/ff/7", MailLinkClick{"ff", 7}},
        {"https://VELTALINK.invalid:443/ff/7?x#y", MailLinkClick{"ff", 7}},
        {"veltalink://localhost/ff/7", MailLinkClick{"ff", 7}},
        {"http://veltalink.invalid/ff/7", NavigationBlock{}},
        {"https://veltalink.invalid/bad", NavigationBlock{}},
        {"https://example.com/ff/7", NavigationBlock{}},
        {"http://localhost:8080/", NavigationBlock{}},
        {"http://127.0.0.1/", NavigationBlock{}},
        {"file:///etc/passwd", NavigationBlock{}},
        {"javascript:alert(1)", NavigationBlock{}},
        {"about:blank", NavigationAllow{}},
        {"data:text/html,x", NavigationAllow{}},
        {"corvane://localhost/index.html", NavigationAllow{}},
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(classify_navigation(url), want) << url;
}

TEST(MailLinks, HandlersEmitOnceAndAnswer) {
    std::vector<std::pair<std::string, std::string>> sent;
    bool fail = false;
    EmitEvent emit = [&](std::string_view e, std::string_view p) -> Result<Unit> {
        // Recorded before the failure is returned, so the list counts attempts, not deliveries.
        sent.emplace_back(e, p);
        if (fail) return AppError::io("no window");
        return Unit{};
    };
    auto r = handle_mail_link_request("veltalink://localhost/ff/7?q=1", emit);
    EXPECT_EQ(r.status, 204);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::pair<std::string, std::string>{"mail-link", R"({"nonce":"ff","index":7})"}));
    r = handle_mail_link_request("veltalink://localhost/ff", emit);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(sent.size(), 1u);

    EXPECT_TRUE(mail_link_navigation_guard("https://veltalink.invalid/AB/1", emit));
    EXPECT_EQ(sent.size(), 2u);
    // Both refused URLs leave the count at 2: a blocked navigation emits nothing.
    EXPECT_FALSE(mail_link_navigation_guard("http://veltalink.invalid/AB/1", emit));
    EXPECT_FALSE(mail_link_navigation_guard("https://evil.example/AB/1", emit));
    EXPECT_EQ(sent.size(), 2u);
    fail = true;  // a lost click is logged; the answer still goes out
    EXPECT_EQ(handle_mail_link_request("veltalink://localhost/ab/2", emit).status, 204);
    EXPECT_TRUE(mail_link_navigation_guard("veltalink://localhost/ab/3", emit));
}

}  // namespace
}  // namespace velta::mail
