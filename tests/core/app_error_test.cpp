/*
 * Fixes the texts an AppError shows and the rules that decide whether it counts as a refused
 * sign-in or a key error. The sign-in verdict rests on the error's kind, session reason or
 * attached refusal mark, and the tests feed it misleading server words to prove that the text has
 * no say. Two small functions at the end pass a Result through the propagation macro, showing that
 * a value is unwrapped and that an error reaches the caller with its text.
 */
#include "core/app_error.h"
#include "core/result.h"

#include <gtest/gtest.h>

namespace velta {
namespace {

TEST(AppError, DisplayTextPerKind) {
    using K = KeyringError::Kind;
    // Most kinds put a fixed prefix before the detail, kept even when the detail is empty
    // ("invalid: "). message and session errors show their text bare. In a KeyringError the number
    // is the length limit for TooLong and the count of matches for Ambiguous.
    const struct {
        AppError e;
        const char* text;
    } cases[] = {
        {AppError::not_found("abc"), "not found: abc"},
        {AppError::imap("abc"), "IMAP: abc"},
        {AppError::invalid(""), "invalid: "},
        {AppError::io("No such file or directory"), "I/O: No such file or directory"},
        {AppError::database("Query returned no rows"), "database: Query returned no rows"},
        {AppError::secret_store("x"), "secret store: x"},
        {AppError::smtp("x"), "SMTP: x"},
        {AppError::pop3("x"), "POP3: x"},
        {AppError::tls("x"), "TLS: x"},
        {AppError::parse("message sans body"), "parse: message sans body"},
        {AppError::message("Texte fini."), "Texte fini."},
        {AppError::session("Fin.", SessionReason::CommandRefused), "Fin."},
        {AppError::keyring({K::NoEntry}), "keyring: No matching entry found in secure storage"},
        {AppError::keyring({K::PlatformFailure, "boom"}),
         "keyring: Platform secure storage failure: boom"},
        {AppError::keyring({K::NoStorageAccess, "locked"}),
         "keyring: Couldn't access platform secure storage: locked"},
        {AppError::keyring({K::BadEncoding}), "keyring: Data is not UTF-8 encoded"},
        {AppError::keyring({K::TooLong, "user", "", 512}),
         "keyring: Attribute 'user' is longer than platform limit of 512 chars"},
        {AppError::keyring({K::Invalid, "service", "empty"}),
         "keyring: Attribute service is invalid: empty"},
        {AppError::keyring({K::Ambiguous, "a, b", "", 2}),
         "keyring: Entry is matched by 2 credentials: a, b"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.e.text(), c.text);
}

TEST(AppError, RefusedSignInComesFromTheClassOrTheMarkNeverFromTheText) {
    EXPECT_TRUE(AppError::keyring({KeyringError::Kind::NoEntry}).is_refused_sign_in());
    // The detail repeats words from the NoEntry text, yet the kind is PlatformFailure, and the
    // kind decides.
    EXPECT_FALSE(AppError::keyring({KeyringError::Kind::PlatformFailure, "No matching entry"}).is_refused_sign_in());
    // A server's words alone are not a refused sign-in.
    EXPECT_FALSE(AppError::imap("a1 NO [AUTHENTICATIONFAILED] nope").is_refused_sign_in());
    EXPECT_FALSE(AppError::pop3("-ERR [auth] bad").is_refused_sign_in());
    EXPECT_FALSE(AppError::message("Login failed.").is_refused_sign_in());
    // CommandRefused alone is not enough, even with the code in the text; the mark added further
    // down makes the difference.
    EXPECT_FALSE(AppError::session("IMAP: no response: [AUTHENTICATIONFAILED] x", SessionReason::CommandRefused)
                     .is_refused_sign_in());
    EXPECT_FALSE(AppError::session("coupé", SessionReason::Transport).is_refused_sign_in());
    EXPECT_FALSE(AppError::session("illisible", SessionReason::UnreadableReply).is_refused_sign_in());
    // These four reasons already say that the credentials are absent, expired or rejected, so they
    // count without a mark.
    for (auto r : {SessionReason::PasswordMissing, SessionReason::TokensMissing,
                   SessionReason::AuthorizationExpired, SessionReason::CredentialsRejected})
        EXPECT_TRUE(AppError::session("x", r).is_refused_sign_in());
    EXPECT_FALSE(AppError::tls("handshake").is_refused_sign_in());

    AppError marked = AppError::session("IMAP: no response: refused", SessionReason::CommandRefused)
                          .with_sign_in_refusal({"AUTHENTICATIONFAILED"});
    EXPECT_TRUE(marked.is_refused_sign_in());
    EXPECT_EQ(marked.text(), "IMAP: no response: refused");  // the mark stays out of the text
    // An ASSERT, because the next line reads through the pointer; it is null for an error that
    // carries no mark.
    ASSERT_NE(marked.sign_in_refusal(), nullptr);
    EXPECT_EQ(marked.sign_in_refusal()->code, "AUTHENTICATIONFAILED");
    // Copies and reclassification keep it.
    AppError copy = marked;
    EXPECT_TRUE(copy.is_refused_sign_in());
    // CredentialsRejected would count as a refusal by itself, so the mark is looked at directly to
    // prove that as_session carried it over.
    AppError reclassified = marked.as_session(SessionReason::CredentialsRejected);
    EXPECT_EQ(reclassified.text(), marked.text());
    ASSERT_NE(reclassified.sign_in_refusal(), nullptr);
    EXPECT_EQ(reclassified.sign_in_refusal()->code, "AUTHENTICATIONFAILED");
    EXPECT_EQ(AppError::imap("x").sign_in_refusal(), nullptr);

    // A temporary refusal (mailbox in use, service down) judged nothing.
    EXPECT_FALSE(AppError::session("POP3: busy", SessionReason::CommandRefused)
                     .with_sign_in_refusal({"IN-USE", true})
                     .is_refused_sign_in());
}

// A key error is about the credential store, whichever of its two kinds reports it; an ordinary
// I/O error is not one.
TEST(AppError, KeyErrorFlagOnlyForCredentialStoreKinds) {
    EXPECT_TRUE(AppError::secret_store("x").is_key_error());
    EXPECT_TRUE(AppError::keyring({KeyringError::Kind::NoEntry}).is_key_error());
    EXPECT_FALSE(AppError::io("x").is_key_error());
}

Result<int> half(int v) {
    if (v % 2) return AppError::invalid("odd");
    return v / 2;
}
// The macro unwraps the value into h or returns the error from this function, so the second half()
// only ever sees a valid number.
Result<int> quarter(int v) {
    VELTA_ASSIGN_OR_RETURN(int h, half(v));
    return half(h);
}

TEST(Result, PropagatesTheFirstError) {
    // 8 becomes 4, then 2.
    EXPECT_EQ(*quarter(8), 2);
    // 6 becomes 3, which is odd, so the second half() fails and its error comes out unchanged.
    auto r = quarter(6);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "invalid: odd");
}

}  // namespace
}  // namespace velta
