// The password key envelope: it opens only with the sealing password and
// context, its key is the scrypt that other tools compute, and every
// malformed or costly envelope is refused with its own text before any
// work is done.

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <string>
#include <vector>

#include "core/base64.h"
#include "core/runtime.h"
#include "core/task_strand.h"
#include "core/ui_language.h"
#include "json/parse.h"
#include "support/run_command.h"
#include "veltatransfer/envelope/key_envelope.h"
#include "veltatransfer/envelope/key_envelope_jobs.h"
#include "veltatransfer/transfer_vectors.h"

namespace velta::transfer {
namespace {

// The span points into the text and owns nothing, so the text must outlive its use. Literals and
// named strings do, and a temporary would last until the end of the full expression.
std::span<const std::uint8_t> envelope_bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lowercase with two digits per byte, so 0x01 gives 01; the comparisons with the other tools rely
// on this form.
std::string hex_of(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// A hand-written envelope; the fields given replace the valid ones.
std::string envelope_with(std::string_view fields) {
    // The version and kdf are fixed here, so a case that changes or repeats them writes the whole
    // object itself. The fields must come without a leading or trailing comma.
    return std::string(R"({"v":1,"kdf":"scrypt",)") + std::string(fields) + "}";
}

// saved_ is initialised when the fixture is constructed, before SetUp switches the language.
// TearDown also runs after a failed ASSERT, so the tests may leave early without keeping the
// language changed.
class KeyEnvelope : public ::testing::Test {
protected:
    void SetUp() override { set_ui_language(UiLanguage::English); }
    void TearDown() override { set_ui_language(saved_); }
    UiLanguage saved_ = ui_language();
};

TEST_F(KeyEnvelope, OpensOnlyWithTheSamePasswordAndContext) {
    const std::string secret = R"({"identities":[]})";
    auto sealed = key_envelope_seal(envelope_bytes_of(secret), " pass word ", "acct-1");
    ASSERT_TRUE(sealed.ok()) << sealed.error().text();
    auto parsed = json::parse(*sealed);
    ASSERT_TRUE(parsed.ok());
    // Pins the order of the fields and the cost that sealing writes, which must stay within the
    // bounds that opening accepts.
    EXPECT_EQ(sealed->rfind(R"({"v":1,"kdf":"scrypt","logN":16,"r":8,"p":1,"salt":")", 0), 0u) << *sealed;
    // In base64 a 16-byte salt takes 24 characters with its padding, and a 12-byte nonce takes 16
    // without any.
    EXPECT_EQ(parsed->find("salt")->as_string().size(), 24u);
    EXPECT_EQ(parsed->find("nonce")->as_string().size(), 16u);
    // The ciphertext is as long as the plaintext, followed by a 16-byte tag: 17 + 16 = 33 bytes
    // for this secret.
    EXPECT_EQ(base64_decode(parsed->find("ct")->as_string())->size(), secret.size() + 16);

    auto opened = key_envelope_open(*sealed, " pass word ", "acct-1");
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    ASSERT_TRUE(opened->has_value());
    EXPECT_EQ(std::string((*opened)->bytes().begin(), (*opened)->bytes().end()), secret);

    // A wrong password or context is not an error: the call succeeds with an empty optional, so
    // callers have to check both levels. The first pair shows that the password is not trimmed,
    // since losing its outer spaces is enough to be refused.
    for (auto [password, context] : {std::pair{"pass word", "acct-1"}, std::pair{" pass word ", "acct-2"}}) {
        auto refused = key_envelope_open(*sealed, password, context);
        ASSERT_TRUE(refused.ok()) << refused.error().text();
        EXPECT_FALSE(refused->has_value()) << password << " / " << context;
    }

    // Fresh salt and nonce every time; an empty plaintext is the tag alone.
    auto again = key_envelope_seal(envelope_bytes_of(secret), " pass word ", "acct-1");
    auto empty = key_envelope_seal({}, "p", "c");
    // Both results are checked before they are dereferenced below.
    ASSERT_TRUE(again.ok() && empty.ok());
    auto second = json::parse(*again);
    EXPECT_NE(second->find("salt")->as_string(), parsed->find("salt")->as_string());
    EXPECT_NE(second->find("nonce")->as_string(), parsed->find("nonce")->as_string());
    EXPECT_NE(second->find("ct")->as_string(), parsed->find("ct")->as_string());
    // 24 characters again, the base64 of the 16-byte tag.
    EXPECT_EQ(json::parse(*empty)->find("ct")->as_string().size(), 24u);
}

TEST_F(KeyEnvelope, KeyMatchesOtherScryptImplementations) {
    // Small costs: the tools and ours agree on salt followed by context.
    const std::string password = "pässwörd ";
    // The zero byte and the bytes above 0x7f would expose a salt handled as text, which would stop
    // short or be re-encoded.
    const std::vector<std::uint8_t> salt = {0x00, 0x01, 0xfe, 0xff, 0x10};
    const std::string context = "acct-42";
    // The cost is given as a power of two: 10 here is the n=1024 passed to the other tools, with
    // the same r=8 and p=2.
    auto key = key_envelope_derive_key(envelope_bytes_of(password), salt, envelope_bytes_of(context), 10, 8, 2);
    ASSERT_TRUE(key.ok()) << key.error().text();
    const std::string ours = hex_of(key->span());
    // The other tools know nothing of a context, so they get it as the end of the salt: 0001feff10
    // followed by 616363742d3432, 12 bytes in all.
    std::string salted_hex = hex_of(salt) + hex_of(envelope_bytes_of(context));

    // The test needs an openssl command with scrypt support and a python3 whose hashlib has it; a
    // failing command fails the test and does not skip it.
    auto openssl = test::run_command({"openssl", "kdf", "-keylen", "32", "-kdfopt", "pass:" + password, "-kdfopt",
                                      "hexsalt:" + salted_hex, "-kdfopt", "n:1024", "-kdfopt", "r:8", "-kdfopt", "p:2",
                                      "SCRYPT"});
    ASSERT_EQ(openssl.status, 0) << openssl.err;
    std::string theirs;
    // Separators and line ends are dropped and the letters lowered, which leaves the bare form
    // that hex_of gives.
    for (char c : openssl.out)
        if (std::isxdigit(static_cast<unsigned char>(c))) theirs += static_cast<char>(std::tolower(c));
    EXPECT_EQ(ours, theirs);

    auto python = test::run_command(
        {"python3", "-c",
         "import hashlib,sys;print(hashlib.scrypt(sys.argv[1].encode(),salt=bytes.fromhex(sys.argv[2]),n=1024,r=8,p=2,"
         "dklen=32).hex())",
         password, salted_hex});
    ASSERT_EQ(python.status, 0) << python.err;
    // print ends its line, hence the newline added to our key.
    EXPECT_EQ(ours + "\n", python.out);

    // Parameters outside scrypt's own limits never reach it.
    for (auto [log_n, r, p] : {std::tuple{16, 0u, 1u}, std::tuple{16, 8u, 0u}, std::tuple{16, 1u, 1u},
                               std::tuple{64, 8u, 1u}, std::tuple{10, 1u << 30, 1u}}) {
        // Each case breaks a different limit: r of zero; p of zero; n of 2^16, which has to be
        // smaller than that when r is 1; n of 2^64, which does not fit 64 bits; and r times p
        // reaching 2^30.
        auto bad = key_envelope_derive_key({}, {}, {}, static_cast<std::uint8_t>(log_n), r, p);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error().text(), "scrypt parameters: invalid scrypt parameters") << log_n << " " << r << " " << p;
    }
    EXPECT_TRUE(key_envelope_derive_key({}, {}, {}, 1, 1, 1).ok());  // empty password and salt
}

TEST_F(KeyEnvelope, RefusalsInTheirOrder) {
    const std::string salt = R"("salt":"AAAAAAAAAAAAAAAAAAAAAA==")";
    const std::string nonce = R"("nonce":"AAAAAAAAAAAAAAAA")";
    // 24 characters decode to 16 bytes, the size of the tag alone, so this content has an
    // acceptable length.
    const std::string ct = R"("ct":"AAAAAAAAAAAAAAAAAAAAAA==")";
    // The lowest cost, for cases meant to get past the bounds. It ends with a comma, which the
    // three fields above do not.
    const std::string cheap = R"("logN":1,"r":1,"p":1,)";
    // The cases follow the order of the checks: shape, version and kdf, cost bounds, salt, nonce,
    // content, then scrypt's own limits. Where two things are wrong the earlier one is reported:
    // the kdf Scrypt with logN 30 gets the version text and not the cost text. The bounds are 18
    // for logN, 16 for r and 4 for p. A logN of 256 does not fit a byte and counts as unreadable,
    // while 19 is read and then rejected. An r of 0 passes the upper bounds and is caught by the
    // key derivation at the end.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "unreadable backup"},
        {"[1]", "unreadable backup"},
        {envelope_with(cheap + salt + "," + nonce), "unreadable backup"},
        {envelope_with(cheap + salt + "," + nonce + "," + ct) + " {}", "unreadable backup"},
        {R"({"v":1,"v":1,"kdf":"scrypt",)" + cheap + salt + "," + nonce + "," + ct + "}", "unreadable backup"},
        {envelope_with(R"("logN":1,"r":-1,"p":1,)" + salt + "," + nonce + "," + ct), "unreadable backup"},
        {envelope_with(R"("logN":256,"r":1,"p":1,)" + salt + "," + nonce + "," + ct), "unreadable backup"},
        {envelope_with(R"("logN":"1","r":1,"p":1,)" + salt + "," + nonce + "," + ct), "unreadable backup"},
        {R"({"v":2,"kdf":"scrypt",)" + cheap + salt + "," + nonce + "," + ct + "}",
         "unsupported backup version: please update Corvane"},
        {R"({"v":1,"kdf":"Scrypt","logN":30,"r":1,"p":1,)" + salt + "," + nonce + "," + ct + "}",
         "unsupported backup version: please update Corvane"},
        {envelope_with(R"("logN":19,"r":8,"p":1,)" + salt + "," + nonce + "," + ct), "backup parameters rejected"},
        {envelope_with(R"("logN":16,"r":17,"p":1,)" + salt + "," + nonce + "," + ct), "backup parameters rejected"},
        {envelope_with(R"("logN":16,"r":8,"p":5,)" + salt + "," + nonce + "," + ct), "backup parameters rejected"},
        // The highest cost passes the bounds; the salt is what stops it here.
        {envelope_with(R"("logN":18,"r":16,"p":4,"salt":" AAAAAAAAAAAAAAAAAAAAAA==",)" + nonce + "," + ct),
         "unreadable salt"},
        {envelope_with(cheap + R"("salt":"AAA",)" + nonce + "," + ct), "unreadable salt"},
        {envelope_with(cheap + salt + R"(,"nonce":"AAAAAAAAAAAAAAAAAAAAAA==",)" + ct), "unreadable nonce"},
        {envelope_with(cheap + salt + R"(,"nonce":" AAAAAAAAAAAAAAAA",)" + ct), "unreadable nonce"},
        {envelope_with(cheap + salt + "," + nonce + R"(,"ct":"AAAA AAAA")"), "unreadable content"},
        {envelope_with(R"("logN":16,"r":0,"p":1,)" + salt + "," + nonce + "," + ct),
         "scrypt parameters: invalid scrypt parameters"},
        {envelope_with(R"("logN":16,"r":1,"p":1,)" + salt + "," + nonce + "," + ct),
         "scrypt parameters: invalid scrypt parameters"},
    };
    for (const auto& [text, message] : cases) {
        auto opened = key_envelope_open(text, "pw", "ctx");
        ASSERT_FALSE(opened.ok()) << text;
        EXPECT_EQ(opened.error().text(), message) << text;
    }
    // Unknown keys are skipped, an empty salt is accepted; the tag decides.
    auto altered = key_envelope_open(envelope_with(R"("note":[1],"logN":1,"r":1,"p":1,"salt":"",)" + nonce + "," + ct),
                                     "pw", "ctx");
    ASSERT_TRUE(altered.ok()) << altered.error().text();
    // The content matches no tag for this key, so the outcome is the empty optional of a wrong
    // password, not an error.
    EXPECT_FALSE(altered->has_value());

    // The texts come back in the order French, English, German. The error is made anew inside the
    // callback, under the language being tried.
    const auto texts = transfer_test::in_each_language([] { return key_envelope_open("x", "p", "c").error().text(); });
    EXPECT_EQ(texts, (std::vector<std::string>{"copie illisible", "unreadable backup", "unlesbare Sicherung"}));
    const auto rejected = transfer_test::in_each_language([&] {
        return key_envelope_open(envelope_with(R"("logN":19,"r":8,"p":1,)" + salt + "," + nonce + "," + ct), "p", "c")
            .error()
            .text();
    });
    EXPECT_EQ(rejected, (std::vector<std::string>{"paramètres de copie refusés", "backup parameters rejected",
                                                  "Sicherungsparameter abgelehnt"}));
}

TEST_F(KeyEnvelope, JobsRunOnTheBlockingPool) {
    Runtime rt{1, 2};
    auto run = [&]<class T>(Task<T> task) {
        // co_spawn completes with an exception pointer and a value, so it needs a default value
        // for the case of an exception. The optional supplies one whether or not T can be default
        // constructed. The task is taken by value so that it lives in the coroutine's own frame.
        auto boxed = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
        // get() blocks the test's thread until the job ends and rethrows its exception. Called
        // from the runtime's own threads, it could block the work it waits for.
        return std::move(*asio::co_spawn(task_strand(rt.executor()), boxed(std::move(task)), asio::use_future).get());
    };
    const std::string secret = "seeds";
    // The 5 is the length of the secret and has to change with it.
    auto sealed = run(key_envelope_seal_job(rt.blocking_executor(), SecretBytes(envelope_bytes_of(secret).data(), 5),
                                            "pw", "acct"));
    ASSERT_TRUE(sealed.ok()) << sealed.error().text();
    auto opened = run(key_envelope_open_job(rt.blocking_executor(), *sealed, "pw", "acct"));
    ASSERT_TRUE(opened.ok() && opened->has_value());
    EXPECT_EQ(std::string((*opened)->bytes().begin(), (*opened)->bytes().end()), secret);
    // The jobs keep the meaning of the direct calls: a wrong context is a success with nothing
    // inside.
    auto wrong = run(key_envelope_open_job(rt.blocking_executor(), *sealed, "pw", "other"));
    ASSERT_TRUE(wrong.ok());
    EXPECT_FALSE(wrong->has_value());
}

}  // namespace
}  // namespace velta::transfer
