/*
 * Serves requests from in-memory asset bundles and compares the body, type and headers that come
 * back. Contents are compressed with Brotli into a TestBundle, whose table of borrowed pointers is
 * wrapped in an AssetBundle and handed to serve_asset together with the configured policy and an
 * origin. The TestBundle has to stay alive while the AssetBundle built on its table is in use. The
 * last test replaces the handmade bundle with the generated table and checks its order, its
 * decoding and its script digests.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>

#include "platform/assets/asset_server.h"
#include "platform/context/csp.h"

using namespace velta::platform;

namespace {

std::vector<unsigned char> compress(std::string_view in) {
    std::size_t n = BrotliEncoderMaxCompressedSize(in.size()) + 16;
    // n goes in as the capacity of the buffer and comes back as the compressed length. The later
    // resize cuts the vector to that length, so the blob does not end in zero bytes that are not
    // part of the stream.
    std::vector<unsigned char> out(n);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                      reinterpret_cast<const uint8_t*>(in.data()), &n, out.data()));
    out.resize(n);
    return out;
}

// A small bundle built the way the generator lays it out: sorted by path.
struct TestBundle {
    // paths, blobs and digest_texts own the bytes, while digests and table only point at storage
    // held here. A copied TestBundle would keep a table aimed at the vectors of the original.
    std::vector<std::string> paths;
    std::vector<std::vector<unsigned char>> blobs;
    std::vector<EmbeddedFile> files;
    std::vector<std::string_view> digests;
    std::vector<std::string> digest_texts;
    EmbeddedAssetTable table{};

    explicit TestBundle(std::vector<std::pair<std::string, std::string>> content) {
        // The sort also fixes the order of the digests, since they are gathered in the same pass
        // over the content.
        std::sort(content.begin(), content.end());
        for (auto& [p, bytes] : content) {
            paths.push_back(p);
            blobs.push_back(compress(bytes));
            // The digest covers the plain script text, not the compressed blob, because a browser
            // hashes the script it receives.
            if (p.ends_with(".js")) digest_texts.push_back(script_digest_of(bytes).source);
        }
        // Pointers and views are taken only after the first loop has filled the owning vectors. A
        // later push_back could reallocate and leave earlier views dangling.
        for (std::size_t i = 0; i < paths.size(); ++i) files.push_back({paths[i], blobs[i].data(), blobs[i].size()});
        for (auto& d : digest_texts) digests.push_back(d);
        table = {files.data(), files.size(), digests.data(), digests.size(), nullptr, 0};
    }
};

const std::string kPage = "<!DOCTYPE html><html lang=\"fr\"><body><div id=\"root\"></div></body></html>";
// The explicit length of 6 keeps the NUL bytes; without it the string would end at the first one.
const std::string kIco = std::string("\x00\x00\x01\x00\x01\x00", 6) + "icon";
const std::string kWoff2 = "wOF2\x00\x01\x00\x00rest-of-font";

TestBundle standard_bundle() {
    return TestBundle({{"/index.html", kPage},
                       {"/assets/app.js", "console.log('app')"},
                       {"/assets/app.css", "body{}"},
                       {"/assets/a b.js", "spaced"},
                       {"/assets/font.woff2", kWoff2},
                       {"/favicon.ico", kIco},
                       {"/guide.html", "<p>guide</p>"},
                       {"/docs/index.html", "<p>docs</p>"},
                       {"/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}});
}

}  // namespace

TEST(AssetServer, RequestsAnswerTheRightFileAndType) {
    TestBundle b = standard_bundle();
    AssetBundle bundle(b.table);
    struct Case {
        std::string uri;
        std::string body;
        std::string type;
        bool has_policy;
    };
    // The four first cases answer the index page: two name the root and two name paths the bundle
    // lacks, even one ending in .js. The others show that the query and fragment are dropped, that
    // %20 is decoded, that /guide finds /guide.html and that /docs/ finds /docs/index.html.
    const Case cases[] = {
        {"corvane://localhost", kPage, "text/html", true},
        {"corvane://localhost/", kPage, "text/html", true},
        {"corvane://localhost/mail/inbox", kPage, "text/html", true},
        {"corvane://localhost/assets/missing-abc.js", kPage, "text/html", true},
        {"corvane://localhost/assets/app.css?v=2#top", "body{}", "text/css", false},
        {"corvane://localhost/assets/app.js", "console.log('app')", "text/javascript", false},
        {"corvane://localhost/assets/a%20b.js", "spaced", "text/javascript", false},
        {"corvane://localhost/favicon.ico", kIco, "image/vnd.microsoft.icon", false},
        {"corvane://localhost/assets/font.woff2", kWoff2, "application/font-woff", false},
        {"corvane://localhost/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml", false},
        {"corvane://localhost/guide", "<p>guide</p>", "text/html", true},
        {"corvane://localhost/docs/", "<p>docs</p>", "text/html", true},
    };
    for (const auto& c : cases) {
        auto r = serve_asset(bundle, c.uri, configured_csp(), "corvane://localhost");
        ASSERT_TRUE(r.ok()) << c.uri;
        EXPECT_EQ(r->status, 200) << c.uri;
        EXPECT_EQ(r->body, c.body) << c.uri;
        EXPECT_EQ(r->content_type, c.type) << c.uri;
        // The policy header is expected on HTML answers and must be absent from the others.
        EXPECT_EQ(r->header("Content-Security-Policy") != nullptr, c.has_policy) << c.uri;
        ASSERT_NE(r->header("Access-Control-Allow-Origin"), nullptr) << c.uri;
        EXPECT_EQ(*r->header("Access-Control-Allow-Origin"), "corvane://localhost");
    }
}

TEST(AssetServer, PagePolicyCarriesEveryScriptDigest) {
    TestBundle b = standard_bundle();
    AssetBundle bundle(b.table);
    auto r = serve_asset(bundle, "corvane://localhost/", configured_csp(), "corvane://localhost");
    ASSERT_TRUE(r.ok());
    const std::string& csp = *r->header("Content-Security-Policy");
    // "spaced" belongs to /assets/a b.js and comes first because a space sorts before the p of
    // app.js. The digests follow the sources already configured.
    EXPECT_NE(csp.find("script-src 'self' 'unsafe-inline' " + script_digest_of("spaced").source + " " +
                       script_digest_of("console.log('app')").source),
              std::string::npos)
        << csp;
    // The semicolon right after 'unsafe-inline' shows that no digest was added to the style
    // directive.
    EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
}

TEST(AssetServer, FailsOnlyWithoutThePageOrOnACorruptStream) {
    TestBundle no_page(std::vector<std::pair<std::string, std::string>>{{"/assets/app.js", "x"}});
    AssetBundle bundle(no_page.table);
    auto r = serve_asset(bundle, "corvane://localhost/nothing", configured_csp(), "corvane://localhost");
    ASSERT_FALSE(r.ok());
    // The missing index page is what makes this fail, yet the error names the path that was
    // requested.
    EXPECT_EQ(r.error().text(), "not found: asset not found: /nothing");
    // An asset that is found by its own path does not need the index page.
    EXPECT_TRUE(serve_asset(bundle, "corvane://localhost/assets/app.js", configured_csp(), "x").ok());

    TestBundle corrupt(std::vector<std::pair<std::string, std::string>>{{"/index.html", kPage}});
    // Shrinking a vector does not reallocate it, so the data pointer in files[0] stays valid. The
    // size there is a separate copy and has to be lowered by hand to match the halved stream.
    corrupt.blobs[0].resize(corrupt.blobs[0].size() / 2);
    corrupt.files[0].size = corrupt.blobs[0].size();
    AssetBundle broken(corrupt.table);
    EXPECT_FALSE(serve_asset(broken, "corvane://localhost/", configured_csp(), "x").ok());
}

TEST(EmbeddedAssets, GeneratedTableIsSortedDecodableAndDigested) {
    const EmbeddedAssetTable& t = embedded_asset_table();
    AssetBundle bundle(t);
    ASSERT_NE(bundle.find("/index.html"), nullptr);
    std::vector<std::string> expected_digests;
    for (std::size_t i = 0; i < t.file_count; ++i) {
        if (i > 0) {
            // The comparison is strict, so it also rules out a path that occurs twice.
            EXPECT_LT(t.files[i - 1].path, t.files[i].path);
        }
        auto bytes = bundle.get(t.files[i].path);
        ASSERT_TRUE(bytes.ok()) << t.files[i].path;
        std::string_view p = t.files[i].path;
        // Expected digests are computed from the decoded bytes in table order, so the comparison
        // below checks the order as well as the values.
        if (p.ends_with(".js") || p.ends_with(".mjs")) expected_digests.push_back(script_digest_of(*bytes).source);
    }
    std::vector<std::string> got;
    for (const auto& d : bundle.digests_for("/index.html")) got.push_back(d.source);
    EXPECT_EQ(got, expected_digests);
    // Without this check, a table with no scripts would pass by comparing two empty lists.
    EXPECT_FALSE(got.empty());
}
