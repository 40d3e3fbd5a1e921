// The server address the user types, made into the start of discovery, and
// the hrefs of answers made absolute.
#include <gtest/gtest.h>

#include "carddav/dav_url.h"
#include "core/ui_language.h"

namespace velta::carddav {
namespace {

// The member initialiser runs before the constructor body, so before holds the old language and
// not the new one. The destructor puts it back even when an assertion leaves the test early.
struct Lang {
    UiLanguage before = ui_language();
    explicit Lang(UiLanguage l) { set_ui_language(l); }
    ~Lang() { set_ui_language(before); }
};

TEST(DavUrl, NormalizesTheTypedAddress) {
    Lang english(UiLanguage::English);
    struct Case {
        const char* typed;
        const char* want;  // the URL, or the error's display text
        bool ok;
    };
    const Case cases[] = {
        {"  dav.example.org/card/ ", "https://dav.example.org/card/", true},
        {"ann@mail.example.org", "https://mail.example.org", true},
        {"https://x.org:8443", "https://x.org:8443", true},
        {"http://localhost:5232/", "http://localhost:5232/", true},
        {"http://127.0.0.1:1/a", "http://127.0.0.1:1/a", true},
        {"http://192.168.1.2/", "invalid: the contacts server must use https", false},
        {"http://localhost.evil.org/", "invalid: the contacts server must use https", false},
        {"x.org:99999", "invalid: invalid address: ", false},
        {"   ", "invalid: enter the contacts server address", false},
    };
    for (const Case& c : cases) {
        auto got = normalize_server_url(c.typed);
        if (c.ok) {
            ASSERT_TRUE(got.ok()) << c.typed << ": " << got.error().text();
            EXPECT_EQ(*got, c.want) << c.typed;
        } else {
            ASSERT_FALSE(got.ok()) << c.typed << " gave " << *got;
            EXPECT_EQ(got.error().kind(), AppError::Kind::Invalid);
            // The wanted text need only be a prefix, because the invalid address message continues
            // with a detail not fixed here.
            EXPECT_EQ(got.error().text().rfind(c.want, 0), 0u) << got.error().text();
        }
    }
    // No second guard is needed: english restores the language from before the test, whatever is
    // set in between.
    set_ui_language(UiLanguage::German);
    EXPECT_EQ(normalize_server_url("http://10.0.0.1").error().text(), "invalid: Der Kontaktserver muss https verwenden");
}

TEST(DavUrl, ResolvesHrefs) {
    // A relative href replaces what follows the last slash of the base, so /dav/ keeps its folder
    // while /a/b with c gives /a/c.
    EXPECT_EQ(resolve_href("https://x.org/dav/", "book/").value(), "https://x.org/dav/book/");
    EXPECT_EQ(resolve_href("https://x.org/dav/u/", "/abs/").value(), "https://x.org/abs/");
    EXPECT_EQ(resolve_href("http://127.0.0.1:8/a/b", "c").value(), "http://127.0.0.1:8/a/c");
    EXPECT_EQ(resolve_href("https://x.org/dav/", "https://y.org/other").value(), "https://y.org/other");
    // A bad base is an error even though this href is absolute and would not need it.
    auto bad_base = resolve_href("not a url", "https://y.org/");
    ASSERT_FALSE(bad_base.ok());
    EXPECT_EQ(bad_base.error().kind(), AppError::Kind::Message);
}

TEST(DavUrl, OriginIsSchemeHostAndPort) {
    // Host case is ignored and 443 counts as the https default. A subdomain is another origin, and
    // text that is no URL matches nothing.
    EXPECT_TRUE(same_origin("https://x.org/a", "https://X.org:443/b"));
    EXPECT_TRUE(same_origin("http://127.0.0.1:5232/", "http://127.0.0.1:5232/u/book/"));
    EXPECT_FALSE(same_origin("https://x.org/", "http://x.org/"));
    EXPECT_FALSE(same_origin("https://x.org/", "https://x.org:8443/"));
    EXPECT_FALSE(same_origin("https://x.org/", "https://evil.x.org/"));
    EXPECT_FALSE(same_origin("https://x.org/", "garbage"));
    Lang english(UiLanguage::English);
    auto refused = require_origin("https://x.org/", "http://evil.org/book/");
    ASSERT_FALSE(refused.ok());
    // The message names the refused origin without the path /book/.
    EXPECT_EQ(refused.error().text(), "invalid: the contacts server points to another server: http://evil.org");
}

}  // namespace
}  // namespace velta::carddav
