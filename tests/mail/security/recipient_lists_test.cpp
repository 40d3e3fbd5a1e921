// Address canonical form and the recipient lists of a protected send.
#include <gtest/gtest.h>

#include "text/normalize_address.h"
#include "mail/security/outgoing_encryption.h"
#include "mail/security/recipient_lists.h"

namespace velta::mail {
namespace {

using Texts = std::vector<std::string>;

TEST(NormalizeAddress, TextBetweenTheLastBrackets) {
    struct Case {
        const char* in;
        const char* out;
    };
    // In the last case only the ASCII letters are lowered, so the B becomes b while the capital Ä
    // stays as it is.
    for (const Case& c : std::initializer_list<Case>{
             {"  Bob B <Bob@X.Org> ", "bob@x.org"},
             {"bob@x.org", "bob@x.org"},
             {"\"a <b>\" <Real@X.org>", "real@x.org"},
             // The '<' after the last '>': only trimmed and lowered.
             {" A> <B@X.org ", "a> <b@x.org"},
             // The last '>' closes: what lies between the brackets is kept whole.
             {"x <a@b.org> tail>", "a@b.org> tail"},
             {"Ünïcode <ÄB@x.org>", "Äb@x.org"},
         }) {
        EXPECT_EQ(normalize_address(c.in), c.out) << c.in;
    }
}

TEST(RecipientLists, VisibleAndBlindRecipients) {
    // The two lists are joined in order and repeats are kept, so b appears twice.
    EXPECT_EQ(primary_recipients(Texts{"a", "b"}, Texts{"b"}), (Texts{"a", "b", "b"}));

    AddressSet visible;
    normalized_recipient_set(Texts{"Ann <A@x.org>"}, Texts{}, visible);
    const Texts bcc = {"a@X.org", "Bee <b@x.org>", "B@X.ORG"};
    EXPECT_EQ(bcc_only_recipients(bcc, visible), Texts{"Bee <b@x.org>"});
    EXPECT_EQ(bcc_only_recipients(bcc, AddressSet{}), (Texts{"a@X.org", "Bee <b@x.org>"}));

    EXPECT_EQ(normalized_recipients(Texts{"Ann <A@x.org>", "no-at", "a@x.org", "c@x.org"}),
              (Texts{"a@x.org", "c@x.org"}));
}

TEST(RecipientLists, EnvelopeAddresses) {
    EXPECT_EQ(*parse_envelope_recipients(Texts{"Ann <a@x.org>", "b@x.org"}), (Texts{"a@x.org", "b@x.org"}));
    EXPECT_EQ(*parse_envelope_recipients(Texts{}), Texts{});
    // One bad address fails the whole list, even after a good one.
    auto bad = parse_envelope_recipients(Texts{"a@x.org", "b@"});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Invalid);
    EXPECT_EQ(bad.error().text(), "invalid: Missing domain or user");

    // Having no recipients is a success that holds no envelope, whereas the bad sender below is an
    // error.
    EXPECT_EQ(*smtp_envelope_for("Me <me@x.org>", Texts{}), std::nullopt);
    EXPECT_EQ(*smtp_envelope_for("Me <me@x.org>", Texts{"Ann <a@x.org>"}),
              (SmtpEnvelope{"me@x.org", {"a@x.org"}}));
    EXPECT_EQ(smtp_envelope_for("me@", Texts{"a@x.org"}).error().kind(), AppError::Kind::Invalid);
}

}  // namespace
}  // namespace velta::mail
