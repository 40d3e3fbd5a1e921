// The multistatus and vCard readers on answers as servers write them:
// namespaces by URI, propstat statuses, DOCTYPE refusal, and the pairing of
// addresses with their own card's name.
#include <gtest/gtest.h>

#include "carddav/multistatus.h"
#include "carddav/vcard.h"
#include "core/ui_language.h"

namespace velta::carddav {
namespace {

using Entries = std::vector<VcardEntry>;

// The bodies bind the same two namespaces under different prefixes per response. C: means the
// carddav URI in the second response and urn:wrong in the third, so a prefix remembered from one
// sibling to the next would make the third look like an address book.
TEST(Multistatus, ReadsPropertiesByNamespaceNotPrefix) {
    // The default namespace, D: and a carddav prefix of the server's choosing.
    const std::string body = R"(<?xml version="1.0"?>
<multistatus xmlns="DAV:" xmlns:X="urn:ietf:params:xml:ns:carddav">
 <response>
  <href>
    /u/book/
  </href>
  <propstat><prop>
    <resourcetype><collection/><X:addressbook/></resourcetype>
    <displayname>  Friends &amp; Co </displayname>
    <current-user-principal><href>/u/</href></current-user-principal>
    <X:addressbook-home-set><D:href xmlns:D="DAV:">/home/</D:href></X:addressbook-home-set>
  </prop><status>HTTP/1.1 200 OK</status></propstat>
 </response>
 <D:response xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
  <D:href>/u/book/a.vcf</D:href>
  <D:propstat><D:prop><C:address-data><![CDATA[
BEGIN:VCARD
FN:A
END:VCARD
]]></C:address-data></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
 </D:response>
 <response xmlns:C="urn:wrong"><href>/other</href>
  <propstat><prop><C:addressbook-home-set><href>/no</href></C:addressbook-home-set>
   <resourcetype><C:addressbook/></resourcetype></prop></propstat>
 </response>
</multistatus>)";
    auto parsed = parse_multistatus(body);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    // Fatal, because the lines below index the list up to [2].
    ASSERT_EQ(parsed->size(), 3u);
    const DavResponse& book = (*parsed)[0];
    // The body puts the href on a line of its own, so the surrounding line breaks and blanks must
    // be trimmed. The nested hrefs "/u/" and "/home/" further down must not overwrite it.
    EXPECT_EQ(book.href, "/u/book/");
    EXPECT_TRUE(book.is_addressbook);
    // Trimmed at both ends and with &amp; decoded; the blanks inside the name stay.
    EXPECT_EQ(book.displayname, "Friends & Co");
    EXPECT_EQ(book.principal, "/u/");
    EXPECT_EQ(book.home_set, "/home/");
    // Address data keeps its leading line break.
    EXPECT_EQ((*parsed)[1].address_data, "\nBEGIN:VCARD\nFN:A\nEND:VCARD\n");
    // The same local names in a foreign namespace count for nothing.
    EXPECT_EQ((*parsed)[2], (DavResponse{"/other"}));
}

// Three propstats in one response: a 404, a 200 and one without a status. The 404 comes first, so
// neither taking the first value nor joining the values would give "kept". A propstat with no
// status line counts as well, which is where the display name comes from.
TEST(Multistatus, OnlyPropstatsOf200Count) {
    const std::string body = R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">
<d:response><d:href>/b/x.vcf</d:href>
 <d:propstat><d:prop><c:address-data>missing</c:address-data><d:displayname>gone</d:displayname></d:prop>
  <d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>
 <d:propstat><d:prop><c:address-data>kept</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>
 <d:propstat><d:prop><d:displayname>no status</d:displayname></d:prop></d:propstat>
</d:response></d:multistatus>)";
    auto parsed = parse_multistatus(body);
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0].address_data, "kept");
    EXPECT_EQ((*parsed)[0].displayname, "no status");
}

TEST(Multistatus, RefusesWhatIsNotPlainXml) {
    const UiLanguage before = ui_language();
    set_ui_language(UiLanguage::English);
    const std::string prefix = "unreadable response from the contacts server: ";
    // The last body differs from the accepted one at the end of this test by its DOCTYPE alone, so
    // that declaration is the reason for the refusal.
    const char* bodies[] = {
        "<html><body>Proxy error",
        "not xml at all",
        "",
        // An entity bomb: refused for its DOCTYPE before any expansion.
        R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]>)"
        R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>&lol2;</d:href></d:response></d:multistatus>)",
        R"(<!DOCTYPE multistatus SYSTEM "file:///etc/passwd"><multistatus xmlns="DAV:"/>)",
    };
    for (const char* body : bodies) {
        auto parsed = parse_multistatus(body);
        ASSERT_FALSE(parsed.ok()) << body;
        EXPECT_EQ(parsed.error().kind(), AppError::Kind::Message);
        // rfind with position 0 can match only at the start, which makes this a test for the
        // prefix; the detail that follows it is left open.
        EXPECT_EQ(parsed.error().text().rfind(prefix, 0), 0u) << parsed.error().text();
    }
    set_ui_language(before);
    // A well-formed answer without responses is simply empty.
    auto empty = parse_multistatus(R"(<multistatus xmlns="DAV:"/>)");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(Vcard, ReadsEmailAndNameLines) {
    struct Case {
        const char* name;
        std::string text;
        Entries want;
    };
    // Most of these texts have no BEGIN or END line and are still read as one card. FN may follow
    // EMAIL, so a name can be paired only once the card's end is known. In the escapes case the
    // reader sees Lee\, Ann\; Dr\nX\\Y: the escaped n becomes a blank and the doubled backslash a
    // single one. Unfolding drops the line break and one blank, so "Jean-" and "Pierre" join
    // directly.
    const Case cases[] = {
        {"mailto with parameters keeps capitals",
         "BEGIN:VCARD\r\nEMAIL;TYPE=work:mailto:Ann.Lee@Example.COM\r\nFN:Ann Lee\r\nEND:VCARD\r\n",
         {{"Ann.Lee@Example.COM", "Ann Lee"}}},
        {"upper-case MAILTO stays, no at-sign skipped",
         "EMAIL:MAILTO:x@y.org\nEMAIL:nobody\nFN:X\n", {{"MAILTO:x@y.org", "X"}}},
        {"group prefix counts, longer names do not",
         "item2.EMAIL:g@x.org\nEMAILS:no@x.org\nFN:G\n", {{"g@x.org", "G"}}},
        {"escapes in FN", "FN:Lee\\, Ann\\; Dr\\nX\\\\Y\nEMAIL:a@x.org\n", {{"a@x.org", "Lee, Ann; Dr X\\Y"}}},
        {"blank FN after a name leaves none", "FN:First\nEMAIL:a@x.org\nFN:   \n", {{"a@x.org", std::nullopt}}},
        {"folded FN", "FN:Jean-\r\n Pierre\r\nEMAIL:jp@x.org", {{"jp@x.org", "Jean-Pierre"}}},
        {"two addresses, no FN", "EMAIL:a@x.org\nEMAIL:b@x.org\n", {{"a@x.org", std::nullopt}, {"b@x.org", std::nullopt}}},
        {"lines without colon ignored", "garbage\nEMAIL:z@x.org\n", {{"z@x.org", std::nullopt}}},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide the ones after it.
    for (const Case& c : cases) EXPECT_EQ(parse_vcard(c.text), c.want) << c.name;
}

// The name stands after the address in the first card, before two addresses in the second, and is
// absent from the third. "Bob" must not carry over into that last card, whose BEGIN is written in
// lower case.
TEST(Vcard, EachCardKeepsItsOwnName) {
    const std::string text =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:ann@x.org\r\nFN:Ann\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEMAIL:bob@x.org\r\nEMAIL:bob@y.org\r\nEND:VCARD\r\n"
        "begin:vcard\r\nEMAIL:anon@x.org\r\nEND:VCARD\r\n";
    // Entries come in the order of the addresses in the text, and a card with two addresses gives
    // two entries with the same name.
    const Entries want = {{"ann@x.org", "Ann"}, {"bob@x.org", "Bob"}, {"bob@y.org", "Bob"}, {"anon@x.org", std::nullopt}};
    EXPECT_EQ(parse_vcard(text), want);
}

}  // namespace
}  // namespace velta::carddav
