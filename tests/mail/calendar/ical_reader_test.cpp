// Reading calendar text: lines, unfolding, parameters, the component tree,
// unescaping and persons, and hostile nesting.

#include <gtest/gtest.h>

#include "mail/calendar/ical_reader.h"

namespace velta::mail {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The one property of a VEVENT built around `line`.
std::optional<IcalProperty> event_line(const std::string& line) {
    auto cal = ical_parse("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n" + line + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // Demands exactly one property, so a line that is ignored and a line that breaks into several
    // both give no result.
    if (!cal || cal->children.size() != 1 || cal->children[0].properties.size() != 1) return std::nullopt;
    return cal->children[0].properties[0];
}

TEST(IcalReader, ContentLines) {
    struct Case {
        std::string line;
        std::optional<std::string> name;  // none: the line is ignored
        Params params;
        std::string value;
    };
    // Quotes shield the semicolon and colon inside them, and the first colon outside quotes starts
    // the value, so "Call: budget" stays whole. Names are trimmed and put in capitals, while the
    // value keeps its blanks. A parameter without "=" is dropped, but one with an empty name is
    // kept. An unclosed quote swallows the colon, leaving no value, so the line is ignored.
    const Case cases[] = {
        {"ATTENDEE;CN=\"Doe; John\":mailto:x@y", "ATTENDEE", {{"CN", "Doe; John"}}, "mailto:x@y"},
        {"SUMMARY;LANGUAGE=en:Call: budget", "SUMMARY", {{"LANGUAGE", "en"}}, "Call: budget"},
        {"X-T;RSVP;X-A=b=c:v", "X-T", {{"X-A", "b=c"}}, "v"},
        {"summary ; x-p = q :  kept as is ", "SUMMARY", {{"X-P", "q"}}, "  kept as is "},
        {"URL;X=\"a:b\":http://h", "URL", {{"X", "a:b"}}, "http://h"},
        {"X-EMPTY-NAME;=v:w", "X-EMPTY-NAME", {{"", "v"}}, "w"},
        {"X-TEST", std::nullopt, {}, ""},
        {":value", std::nullopt, {}, ""},
        {"X;A=\"unterminated:value", std::nullopt, {}, ""},
    };
    for (const auto& c : cases) {
        auto p = event_line(c.line);
        if (!c.name) {
            EXPECT_FALSE(p) << c.line;
            continue;
        }
        ASSERT_TRUE(p) << c.line;
        EXPECT_EQ(p->name, *c.name) << c.line;
        EXPECT_EQ(p->params, c.params) << c.line;
        EXPECT_EQ(p->value, c.value) << c.line;
        // The raw line keeps its original case and blanks even where name and parameters were
        // normalised.
        EXPECT_EQ(p->raw, c.line);
    }
}

TEST(IcalReader, UnfoldingAndLineEnds) {
    const std::string crlf =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDESCRIPTION:first\r\n second\r\n\tthird\r\n\r\nUID:1\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    std::string lf = crlf;
    // Removes every CR to get the same text with bare LF line ends, which must give the same
    // properties.
    for (std::size_t p; (p = lf.find('\r')) != std::string::npos;) lf.erase(p, 1);
    auto a = ical_parse(crlf);
    auto b = ical_parse(lf);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->children.size(), 1u);
    const auto& props = a->children[0].properties;
    ASSERT_EQ(props.size(), 2u);
    // Each fold takes away the line break and one space or tab, nothing more, so the words join
    // without a gap. The empty line before UID adds no property.
    EXPECT_EQ(props[0].value, "firstsecondthird");
    EXPECT_EQ(props[0].raw, "DESCRIPTION:firstsecondthird");
    EXPECT_EQ(b->children[0].properties[0].raw, props[0].raw);
    EXPECT_EQ(b->children[0].properties[1].raw, props[1].raw);

    // A CR inside a line stays; one at the very end of the text goes.
    auto cr = ical_parse("BEGIN:VCALENDAR\nX-A:a\rb\nX-B:c\r");
    ASSERT_TRUE(cr);
    ASSERT_EQ(cr->properties.size(), 2u);
    EXPECT_EQ(cr->properties[0].value, "a\rb");
    EXPECT_EQ(cr->properties[1].value, "c");

    // A continuation before any line is an ordinary line, its space included.
    auto lead = ical_parse(" X-LEAD:v\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    ASSERT_TRUE(lead);
    // The line stands before BEGIN:VCALENDAR and therefore belongs to no component.
    EXPECT_TRUE(lead->properties.empty());
}

TEST(IcalReader, ComponentTree) {
    struct Case {
        std::string text;
        std::optional<std::string> shape;  // names of the tree, depth first
    };
    auto shape = [](const IcalComponent& root) {
        std::string out;
        // A lambda cannot name itself, so it receives itself as an argument in order to recurse.
        auto walk = [&](auto& self, const IcalComponent& c) -> void {
            out += c.name + "(";
            for (const auto& ch : c.children) self(self, ch);
            out += ")";
        };
        walk(walk, root);
        return out;
    };
    // An END closes the innermost open component whatever name it gives: END:VTODO closes the
    // VEVENT, so the next VTODO becomes its sibling. An END with nothing open is ignored, and
    // components still open at the end of the text are kept. The result is the first VCALENDAR,
    // even behind another component, and later ones do not count.
    const Case cases[] = {
        {"BEGIN:VCALENDAR\nBEGIN:VEVENT\nBEGIN:VALARM\nEND:VALARM\nEND:VEVENT\nEND:VCALENDAR\n",
         "VCALENDAR(VEVENT(VALARM()))"},
        {"BEGIN:VCALENDAR\nBEGIN:vevent\nEND:VTODO\nBEGIN:VTODO\nEND:VCALENDAR\n", "VCALENDAR(VEVENT()VTODO())"},
        {"BEGIN:VCALENDAR\nBEGIN:VEVENT\n", "VCALENDAR(VEVENT())"},
        {"END:VCALENDAR\nBEGIN:VCALENDAR\nEND:X\nEND:X\n", "VCALENDAR()"},
        {"BEGIN:VEVENT\nUID:1\nEND:VEVENT\n", std::nullopt},
        {"BEGIN:VEVENT\nEND:VEVENT\nBEGIN:VCALENDAR\nEND:VCALENDAR\nBEGIN:VCALENDAR\nBEGIN:VEVENT\n",
         "VCALENDAR()"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto cal = ical_parse(c.text);
        ASSERT_EQ(cal.has_value(), c.shape.has_value()) << c.text;
        if (cal) {
            EXPECT_EQ(shape(*cal), *c.shape) << c.text;
        }
    }
}

TEST(IcalReader, HostileNestingIsCappedNotFatal) {
    // 100000 nested components would overflow a recursive teardown or writer.
    std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:top\r\n";
    for (int i = 0; i < 100000; ++i) text += "BEGIN:X\r\nX-DEEP:" + std::to_string(i) + "\r\n";
    std::string closing;
    for (int i = 0; i < 100000; ++i) closing += "END:X\r\n";
    // There are as many END lines as BEGIN lines, including those for levels beyond the cap. The
    // reader has to count the dropped levels to know which END belongs to a kept one.
    text += closing + "SUMMARY:after\r\nEND:VEVENT\r\nBEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    auto cal = ical_parse(text);
    ASSERT_TRUE(cal);
    // Starts at 1 because the calendar itself counts as a level of the cap.
    std::size_t depth = 1;
    const IcalComponent* c = &*cal;
    while (!c->children.empty()) {
        c = &c->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, kIcalMaxDepth);
    // The END lines of the dropped levels close nothing that was kept: the
    // event gets its later line and the VTODO stays a sibling.
    ASSERT_EQ(cal->children.size(), 2u);
    EXPECT_EQ(cal->children[0].properties.back().raw, "SUMMARY:after");
    EXPECT_EQ(cal->children[1].name, "VTODO");

    // A hand-built tree of any depth is torn down without recursion.
    IcalComponent root;
    IcalComponent* at = &root;
    // The check is the end of the test, where root is destroyed: a destructor that called itself
    // for each of the 200000 levels could exhaust the stack.
    for (int i = 0; i < 200000; ++i) {
        at->children.emplace_back();
        at = &at->children.back();
    }
}

TEST(IcalReader, Unescaping) {
    // A backslash at the very end stays, and one before an unknown letter is dropped, so "\x"
    // gives "x". Trimming comes after unescaping, which is why an escaped line feed between blanks
    // leaves nothing. It also covers the no-break space and the ideographic space, here written as
    // UTF-8 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"Line\\nTwo\\, three\\", "Line\nTwo, three\\"},
        {"  \\n ", ""},
        {"a\\;b\\\\c\\Nd\\x", "a;b\\c\ndx"},
        {"\xc2\xa0 caf\xc3\xa9 \xe3\x80\x80", "caf\xc3\xa9"},
        {"one,two", "one,two"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ical_unescape_text(in), out) << in;

    IcalComponent ev;
    ev.properties = {*event_line("SUMMARY:  "), *event_line("SUMMARY:second")};
    // Only the first property counts, even when it is blank.
    EXPECT_EQ(ical_property_text(ev, "SUMMARY"), std::nullopt);
    EXPECT_EQ(ical_property_text(ev, "LOCATION"), std::nullopt);
    // Put in front of both summaries, the new property shows that the lookup goes by name and not
    // by position.
    ev.properties.insert(ev.properties.begin(), *event_line("LOCATION:Room\\, 4"));
    EXPECT_EQ(ical_property_text(ev, "LOCATION"), "Room, 4");
}

TEST(IcalReader, Persons) {
    struct Case {
        std::string line;
        std::optional<CalPerson> person;
    };
    // An EMAIL parameter takes precedence over the value, and an empty one gives no person even
    // though the value has an address. A CN that is blank or equals the address regardless of case
    // counts as no name, and the first of two CNs is used. The address is trimmed but keeps its
    // case, and the mailto prefix is optional. PARTSTAT is put in capitals, and an empty one
    // remains distinct from a missing one.
    const Case cases[] = {
        {"ORGANIZER;CN=x@y:MAILTO:x@y", CalPerson{"x@y", std::nullopt, std::nullopt}},
        {"ORGANIZER;CN=X@Y:mailto:x@y", CalPerson{"x@y", std::nullopt, std::nullopt}},
        {"ATTENDEE:mailto:", std::nullopt},
        {"ATTENDEE;EMAIL=:mailto:x@y", std::nullopt},
        {"ATTENDEE;PARTSTAT=accepted:mailto:x@y", CalPerson{"x@y", std::nullopt, "ACCEPTED"}},
        {"ATTENDEE;PARTSTAT=:mailto:x@y", CalPerson{"x@y", std::nullopt, ""}},
        {"ATTENDEE:no-address", std::nullopt},
        {"ATTENDEE;CN=\"Doe, Jane\";CN=Other:mailto: Jane@X.example ",
         CalPerson{"Jane@X.example", "Doe, Jane", std::nullopt}},
        {"ATTENDEE;EMAIL=\"real@x\";CN=R:mailto:alias@x", CalPerson{"real@x", "R", std::nullopt}},
        {"ATTENDEE;CN=  :x@y", CalPerson{"x@y", std::nullopt, std::nullopt}},
        {"ATTENDEE;PARTSTAT=X-custom:MAILTO:a@b", CalPerson{"a@b", std::nullopt, "X-CUSTOM"}},
    };
    for (const auto& c : cases) {
        auto p = event_line(c.line);
        ASSERT_TRUE(p) << c.line;
        EXPECT_EQ(cal_person_from_property(*p), c.person) << c.line;
    }
}

}  // namespace
}  // namespace velta::mail
