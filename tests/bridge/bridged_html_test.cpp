// Mail HTML as the paired browser gets it: the three regex steps on their own
// (inline images, active content, remote references), then the whole
// sequence on hostile markup, where the parser pass must leave nothing that
// runs or loads.
#include "bridge/bridged_html.h"

#include <gtest/gtest.h>

#include "bridge/html_allowlist.h"
#include <gumbo.h>

#include <cctype>
#include <set>

namespace velta::bridge {
namespace {

// The content id is passed with its angle brackets, as a mail header writes it; the lookup has to
// cope with them.
Attachment inline_image(std::string content_id, std::string base64, std::string mime = "image/png") {
    Attachment a;
    a.name = "img";
    a.mime = std::move(mime);
    a.content_id = std::move(content_id);
    a.content_base64 = std::move(base64);
    return a;
}

struct Case {
    const char* what;
    std::string in;
    std::string out;
};

// References and content ids meet in a common form: "CID:LOGO@MAIL" finds "<Logo@Mail>", and
// "a%40b" finds "<a@b>". A match is replaced by "data:", the attachment's type, ";base64," and its
// content, while the quotes around it stay as they were.
TEST(BridgedHtmlSteps, InlinesContentIdReferences) {
    // The order counts: both "<dup>" entries have the same id, and the test expects the content of
    // the second.
    const std::vector<Attachment> atts = {inline_image("<Logo@Mail>", "QUJD"), inline_image("<a@b>", "WFla", "image/gif"),
                                          inline_image("<dup>", "MQ=="), inline_image("<dup>", "Mg==")};
    const Case cases[] = {
        {"upper case, no brackets", R"(<img src="CID:LOGO@MAIL">)", R"(<img src="data:image/png;base64,QUJD">)"},
        {"percent-escaped at sign", R"(<img src='cid:a%40b'>)", R"(<img src='data:image/gif;base64,WFla'>)"},
        {"truncated escape looked up as written", R"(<img src="cid:a%4">)", R"(<img src="cid:a%4">)"},
        {"angle brackets: the > stays", "<img src=cid:<a@b>>", "<img src=data:image/gif;base64,WFla>>"},
        {"later attachment wins", R"(<img src="cid:dup">)", R"(<img src="data:image/png;base64,Mg==">)"},
        {"unknown id unchanged", R"(<img src="cid:nope">)", R"(<img src="cid:nope">)"},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge_inline_cid_images(c.in, atts), c.out) << c.what;

    Attachment no_content = inline_image("<logo@mail>", "");
    // reset() makes the content absent, not merely empty. The id would match, but with nothing to
    // insert the reference must stay as it is.
    no_content.content_base64.reset();
    EXPECT_EQ(bridge_inline_cid_images(R"(<img src="cid:logo@mail">)", {no_content}), R"(<img src="cid:logo@mail">)");
}

TEST(BridgedHtmlSteps, StripsActiveContent) {
    // This step works on text, so a second closing tag or an unclosed script is left in place. In
    // the last row the literal is split after \xBF because the c of "cript" is a hex digit and
    // would otherwise be read as part of the escape.
    const Case cases[] = {
        {"script with content", "a<script>x()</script>b", "ab"},
        {"upper case and blanks in tags", "a< SCRIPT type=x>x</ script >b", "ab"},
        {"up to the first closing tag", "<iframe>1</iframe>2</iframe>", "2</iframe>"},
        {"object", "<Object data=x><param></object>!", "!"},
        {"unclosed script stays for the parser pass", "a<script>x", "a<script>x"},
        {"double-quoted handler and its blank", R"~(<b onclick="x()">t</b>)~", "<b>t</b>"},
        {"single-quoted handler", "<body\tonload='go()'>", "<body>"},
        {"scheme in running text", "see javascript:here", "see here"},
        {"long s folds to s", "<\xC5\xBF" "cript>x</script>y", "y"},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge_strip_active_content(c.in), c.out) << c.what;
}

// A blocked attribute is renamed with "data-blocked-" in front and keeps its address, whereas a
// CSS url(...) is replaced by "none" and its address is lost.
TEST(BridgedHtmlSteps, BlocksRemoteReferences) {
    // The policy element is expected in front only when something was blocked; rows with just
    // local or embedded references come back unchanged.
    const std::string csp(kBridgeCspElement);
    const Case cases[] = {
        {"upper-case src", R"(<img SRC = "https://t/x.png">)", csp + R"(<img data-blocked-src="https://t/x.png">)"},
        {"poster with //", "<video poster='//t/p'>", csp + "<video data-blocked-poster='//t/p'>"},
        {"blank before http", R"(<img src=" http://t/a">)", csp + R"(<img data-blocked-src=" http://t/a">)"},
        {"data and cid and relative stay", R"(<img src="data:x"><img src="cid:y"><img src="a/b.png">)",
         R"(<img src="data:x"><img src="cid:y"><img src="a/b.png">)"},
        {"css url with blanks", R"~(<p style="background:url( 'https://t/b' )">)~", csp + R"(<p style="background:none">)"},
        {"css data url stays", "<p style='background:url(data:image/png;base64,AA)'>",
         "<p style='background:url(data:image/png;base64,AA)'>"},
        {"bare css url", "<style>a{b:url(http://t/c)}</style>", csp + "<style>a{b:none}</style>"},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge_block_remote_content(c.in).html, c.out) << c.what;
    EXPECT_FALSE(bridge_block_remote_content("<p>plain</p>").blocked);
    // Pins the length of the policy element, so an edit to its text has to be made here as well.
    EXPECT_EQ(kBridgeCspElement.size(), 154u);
}

// What a browser would act on in sanitised output, found by parsing it again.
bool css_is_inert(std::string css) {
    // css is a private copy, so it can be lowered in place to find "URL(" and "@IMPORT" too. The
    // cast is needed because tolower is undefined for negative char values.
    for (auto& c : css) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (css.find("@import") != std::string::npos || css.find("expression(") != std::string::npos ||
        css.find("image-set(") != std::string::npos || css.find("javascript:") != std::string::npos)
        return false;
    // Every url( is examined, not just the first: one embedded image must not hide a remote one
    // after it.
    for (auto at = css.find("url("); at != std::string::npos; at = css.find("url(", at + 1)) {
        std::size_t p = at + 4;
        while (p < css.size() && (css[p] == ' ' || css[p] == '"' || css[p] == '\'')) ++p;
        // compare stops at the end of the text, so a "url(" with nothing behind it differs from
        // "data:" and counts as not inert.
        if (css.compare(p, 5, "data:") != 0) return false;
    }
    return true;
}

// Walks the tree depth first and adds a line for each thing found instead of stopping, so a
// failure can show what was left.
void find_active(const GumboNode* node, std::vector<std::string>& found) {
    // Text and comments have no attributes or children to check, so the walk ends there.
    if (node->type != GUMBO_NODE_ELEMENT) return;
    const GumboElement& el = node->v.element;
    const std::string name = gumbo_normalized_tagname(el.tag);
    // SVG and MathML elements are reported whatever their name, since the output is expected to
    // hold HTML elements only.
    if (el.tag_namespace != GUMBO_NAMESPACE_HTML) found.push_back("foreign element " + name);
    static const std::set<std::string> banned = {"script", "iframe", "object", "embed", "applet", "form",  "base",
                                                 "link",   "meta",   "frame",  "input", "button", "video", "audio",
                                                 "source", "noscript", "template", "textarea", "select"};
    if (banned.count(name)) found.push_back("element " + name);
    for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        std::string an = a->name, v = a->value;
        // head is the value in lower case without blanks, tabs and newlines, because browsers
        // ignore some of these inside an address: "java\tscript:" is judged as "javascript:".
        std::string head;
        for (char c : v)
            if (c != ' ' && c != '\t' && c != '\n') head.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (an.starts_with("on") || an == "srcset" || an == "action" || an == "formaction" || an == "poster" ||
            an == "data" || an == "target" || an == "http-equiv" || an == "xlink:href")
            found.push_back("attribute " + an);
        // Only embedded data and cid references pass. A relative address such as src=x is reported
        // as well, although the remote-reference step alone leaves those in place.
        if ((an == "src" || an == "background") && !head.starts_with("data:") && !head.starts_with("cid:"))
            found.push_back("loading " + an + "=" + v);
        // Links are held to a list of allowed beginnings, so "javascript:", "data:" and relative
        // links are reported without being named.
        if (an == "href" && !(head.starts_with("http://") || head.starts_with("https://") || head.starts_with("mailto:") ||
                              head.starts_with("#")))
            found.push_back("link " + v);
        if (an == "style" && !css_is_inert(v)) found.push_back("style " + v);
    }
    if (name == "style") {
        std::string css;
        // The text of a style element may be spread over several child nodes, so it is joined
        // first and then judged by the same check as a style attribute.
        for (unsigned i = 0; i < el.children.length; ++i) {
            const auto* c = static_cast<const GumboNode*>(el.children.data[i]);
            if (c->type == GUMBO_NODE_TEXT) css += c->v.text.text;
        }
        if (!css_is_inert(css)) found.push_back("style element " + css);
    }
    for (unsigned i = 0; i < el.children.length; ++i)
        find_active(static_cast<const GumboNode*>(el.children.data[i]), found);
}

// Parses the output again and returns what find_active reports; an empty list means nothing was
// found.
std::vector<std::string> active_or_remote(std::string_view html) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    std::vector<std::string> found;
    find_active(out->root, found);
    // The tree can be freed here because found holds its own strings and no pointers into the
    // parse result.
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    return found;
}

TEST(BridgedHtmlSanitize, HostileCorpusLeavesNothingActiveOrRemote) {
    // Rows need no expected output: each is judged by what a second parse finds, so a new one can
    // be added as a plain string.
    const char* corpus[] = {
        "<img src=https://t/x onerror=alert(1)>",
        "<img src=x onerror=alert(1)//",
        "<script>alert(1)",
        "<iframe src=https://t/>",
        "<a href=\"jav&#x61;script:alert(1)\">x</a>",
        "<a href=\"java\tscript:alert(1)\">x</a>",
        "<a href=\"jajavascript:vascript:alert(1)\">x</a>",
        "<embed src=https://t/e>",
        "<form action=https://t/f><input name=p><button formaction=https://t/g>go</button></form>",
        "<meta http-equiv=refresh content=\"0;url=https://t/\">",
        "<base href=https://t/>",
        "<link rel=stylesheet href=https://t/s.css>",
        "<style>@import 'https://t/i.css'; p{color:red}</style>",
        "<style>@\\69mport url(https://t/j.css);</style>",
        "<img src=\"data:image/png;base64,AA\" srcset=\"data:image/png;base64,AA 1x, https://t/2x.png 2x\">",
        "<div style=\"background-image:u\\72l(https://t/b)\">",
        "<svg><script>alert(1)</script><image href=https://t/s></svg>",
        "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
        "<table background=https://t/bg><td>x</td></table>",
        "<object data=https://t/o>",
        "<video poster=https://t/p><source src=https://t/v></video>",
        "<div style=\"width:expression(alert(1))\">",
        "<p STYLE='background:URL(//t/c)'>",
        "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
        "<img src=\" https://t/a\" onload = \"x\">",
        "<body onload=go()>text",
        "<img src=`https://t/b`>",
        "<a href=\"data:text/html,<script>alert(1)</script>\">d</a>",
        "<style>div{background:image-set(\"https://t/i.png\" 1x)}</style>",
    };
    for (const char* html : corpus) {
        const std::string out = bridge_sanitize_html(html, {});
        // A fatal check, because the next line cuts off the policy element by its length and would
        // remove the wrong text if it were not there.
        ASSERT_TRUE(out.starts_with(kBridgeCspElement)) << html;
        // The policy element is the sanitiser's own addition, so only the rewritten mail behind it
        // is searched.
        const std::string body = out.substr(kBridgeCspElement.size());
        const auto found = active_or_remote(body);
        EXPECT_TRUE(found.empty()) << html << "\n -> " << body << "\n first: " << (found.empty() ? "" : found[0]);
    }
}

TEST(BridgedHtmlSanitize, KeepsMailFormattingAndInlineImages) {
    const std::string out = bridge_sanitize_html(
        "<!DOCTYPE html><html><head><style>p{color:red}</style></head><body bgcolor=\"#fff\">"
        "<p class=\"x\" style=\"margin:0\">Bonjour &amp; <b>merci</b></p>"
        "<table border=\"1\"><tr><td colspan=\"2\">c</td></tr></table>"
        "<a href=\"https://exemple.fr/?a=1&amp;b=2\">lien</a><img src=\"cid:logo\" alt=\"logo\"></body></html>",
        {inline_image("<logo>", "QUJD")});
    // Compared byte for byte, so attribute order and quoting count too. The differences from the
    // input are the tbody that the parser adds to the table, the image data in place of
    // "cid:logo", and the policy element, which stands even before the doctype.
    EXPECT_EQ(out, std::string(kBridgeCspElement) +
                       "<!DOCTYPE html><html><head><style>p{color:red}</style></head><body bgcolor=\"#fff\">"
                       "<p class=\"x\" style=\"margin:0\">Bonjour &amp; <b>merci</b></p>"
                       "<table border=\"1\"><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"
                       "<a href=\"https://exemple.fr/?a=1&amp;b=2\">lien</a>"
                       "<img src=\"data:image/png;base64,QUJD\" alt=\"logo\"></body></html>");
}

TEST(BridgedHtmlSanitize, EdgesOfTheSequence) {
    // Nothing to show, nothing to guard.
    EXPECT_EQ(bridge_sanitize_html("", {}), "");
    // Even markup with nothing to change gets the policy element: the parser
    // pass always rewrites, and the element costs nothing.
    EXPECT_EQ(bridge_sanitize_html("<p>x</p>", {}),
              std::string(kBridgeCspElement) + "<html><head></head><body><p>x</p></body></html>");
    // Unknown elements give up their tags, not their text; style text cannot end its element.
    EXPECT_EQ(bridge_sanitize_html("<o:p>a</o:p><style>x{content:\"<\"}</style>", {}),
              std::string(kBridgeCspElement) +
                  "<html><head></head><body>a<style>x{content:\"\\3c \"}</style></body></html>");
}

TEST(BridgedHtmlSanitize, DeepNestingAndManyOpeningsStayBounded) {
    std::string nested;
    // One million bytes of markup nested 200000 levels deep, where a function calling itself once
    // per level could run out of stack. The result is checked only by its beginning and is not
    // given to find_active, which recurses in that way.
    for (int i = 0; i < 200000; ++i) nested += "<div>";
    const std::string out = bridge_sanitize_html(nested, {});
    EXPECT_TRUE(out.starts_with(kBridgeCspElement));

    std::string openings;
    // None of the 20000 openings is ever closed. Searching to the end from each would read about
    // 70000 of the 140000 bytes on average, or 1.4 billion in all. No time limit is asserted; such
    // a cost would show as a very slow test.
    for (int i = 0; i < 20000; ++i) openings += "<script";
    // Without a closing tag the text step changes nothing, and it is the full sequence below that
    // leaves an empty body.
    EXPECT_EQ(bridge_strip_active_content(openings), openings);
    EXPECT_EQ(bridge_sanitize_html(openings, {}), std::string(kBridgeCspElement) + "<html><head></head><body></body></html>");
}

// Tests the CSS rewriting directly. Escapes are resolved before names are compared, so "\75rl(" is
// treated as "url(".
TEST(BridgedHtmlCss, RemoteReferencesGoEscapedOrNot) {
    // A remote url( without an end takes everything after it, so the closing brace is not
    // restored. For @import and expression only the keyword is replaced and the rest of the text
    // stays.
    const Case cases[] = {
        {"remote url", "a{b:url(https://t/x)}", "a{b:none}"},
        {"escaped url", "a{b:\\75rl(https://t/x)}", "a{b:none}"},
        {"data url stays", "a{b:url('data:image/png;base64,AA')}", "a{b:url('data:image/png;base64,AA')}"},
        {"unclosed url takes the rest", "a{b:url(https://t/x", "a{b:none"},
        {"import", "@IMPORT 'x.css';", "@blocked-import 'x.css';"},
        {"expression", "width:expression(1)", "width:blocked(1)"},
        {"plain css kept", "p{margin:0 auto;font:12px Arial}", "p{margin:0 auto;font:12px Arial}"},
    };
    for (const auto& c : cases) EXPECT_EQ(css_without_remote(c.in), c.out) << c.what;
}

}  // namespace
}  // namespace velta::bridge
