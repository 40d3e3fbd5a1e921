/*
 * Rewrites mail HTML from a parsed tree, keeping chosen elements and attributes and setting remote
 * addresses aside. Control runs from html_allowlist: the raw text first loses start tags that nest
 * too deeply, Gumbo builds a tree from the rest, and al_write walks that tree and appends fresh
 * markup to one output string in document order. Elements are kept, unwrapped or dropped by name,
 * and attributes are copied, filtered, renamed or left out. css_without_remote serves both style
 * attributes and style elements, and can also be called alone. Nothing is shared between calls.
 */
#include "bridge/html_allowlist.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <vector>

#include "text/unicode_text.h"

namespace velta::bridge {

namespace {

// Keep writes the tags and visits the children, Unwrap leaves out the tags but still visits the
// children, and Drop skips the whole subtree. A form is in neither list, so it is unwrapped: its
// text and tables stay while the form itself goes.
enum class ElementRule { Keep, Unwrap, Drop };

// Formatting and structure that mail needs and that neither runs, loads nor
// submits anything.
constexpr std::string_view kKeptElements[] = {
    "a",      "abbr",    "address", "article",    "aside",  "b",      "bdi",     "bdo",   "big",    "blockquote",
    "body",   "br",      "caption", "center",     "cite",   "code",   "col",     "colgroup", "dd", "del",
    "details", "dfn",    "div",     "dl",         "dt",     "em",     "fieldset", "figcaption", "figure", "font",
    "footer", "h1",      "h2",      "h3",         "h4",     "h5",     "h6",      "head",  "header", "hr",
    "html",   "i",       "img",     "ins",        "kbd",    "legend", "li",      "main",  "mark",   "nav",
    "ol",     "p",       "pre",     "q",          "s",      "samp",   "section", "small", "span",   "strike",
    "strong", "style",   "sub",     "summary",    "sup",    "table",  "tbody",   "td",    "tfoot",  "th",
    "thead",  "tr",      "u",       "ul"};
constexpr std::string_view kMoreKeptElements[] = {"tt", "var", "wbr", "time", "ruby", "rt", "rp", "label"};

// Gone with everything inside: what runs, embeds, loads, submits or names
// the document's own policy or base.
constexpr std::string_view kDroppedElements[] = {
    "script",  "iframe",  "object",   "embed",    "applet",   "frame",  "frameset", "noscript", "noembed", "noframes",
    "template", "base",   "link",     "meta",     "title",    "audio",  "video",    "source",   "track",   "canvas",
    "input",   "button",  "select",   "textarea", "option",   "optgroup", "datalist", "keygen", "param",   "area"};
constexpr std::string_view kMoreDroppedElements[] = {"portal", "slot", "xmp", "plaintext"};

// Kept elements that have no content. al_write gives them no end tag, and the nesting count
// ignores them because they never stay open.
constexpr std::string_view kVoidElements[] = {"br", "hr", "img", "col", "wbr"};

// Names accepted on every kept element with their value unchanged. An attribute that can hold an
// address or CSS must not be added here, since it would then bypass the checks in al_attribute.
constexpr std::string_view kPlainAttributes[] = {
    "abbr",   "align",    "alt",     "axis",    "bgcolor", "border",  "cellpadding", "cellspacing", "char",
    "charoff", "class",   "clear",   "color",   "colspan", "compact", "datetime",    "dir",         "face",
    "frame",  "headers",  "height",  "hidden",  "hspace",  "id",      "lang",        "noshade",     "nowrap",
    "open",   "reversed", "role",    "rowspan", "rules",   "scope",   "size",        "span",        "start",
    "summary", "title"};
constexpr std::string_view kMorePlainAttributes[] = {"type", "valign", "value", "vspace", "width"};

// An exact, case-sensitive linear search, so callers must pass names already in lower case. N is
// deduced from the array, which lets lists of different lengths share this function.
template <std::size_t N>
bool al_in(const std::string_view (&set)[N], std::string_view name) {
    return std::find(std::begin(set), std::end(set), name) != std::end(set);
}

// An unlisted name is unwrapped rather than dropped, so text inside an unfamiliar element still
// reaches the reader. Drop is tested first and therefore wins if a name is ever put in both
// groups.
ElementRule al_element_rule(std::string_view name) {
    if (al_in(kDroppedElements, name) || al_in(kMoreDroppedElements, name)) return ElementRule::Drop;
    if (al_in(kKeptElements, name) || al_in(kMoreKeptElements, name)) return ElementRule::Keep;
    return ElementRule::Unwrap;
}

// The value as a URL parser sees its start: blanks around and the tabs and
// line breaks inside removed, ASCII lower case.
std::string al_url_head(std::string_view value) {
    std::string out;
    for (char c : mail::trim_unicode_space(value))
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
}

// True for addresses whose content comes with the mail: data: carries the bytes itself and cid:
// names another part of the same message.
bool al_inline_source(std::string_view value) {
    const std::string head = al_url_head(value);
    return head.starts_with("data:") || head.starts_with("cid:");
}

// Accepts by prefix, so whatever is not listed is refused, including relative addresses,
// "//host/x" and javascript:. The "#" form stays within the document.
bool al_safe_link(std::string_view value) {
    const std::string head = al_url_head(value);
    return head.starts_with("http://") || head.starts_with("https://") || head.starts_with("mailto:") ||
           head.starts_with("tel:") || head.starts_with("#");
}

// An attribute as it will be written. The name may differ from the one read, and the value is not
// escaped yet; al_open_tag does that.
struct AttributeOut {
    std::string name;
    std::string value;
};

// Decides the fate of one attribute; nullopt leaves it out. Both names must be in lower case. The
// tests run from general to specific, and a name that reaches the end is refused, so srcset or
// action disappears without being listed.
std::optional<AttributeOut> al_attribute(std::string_view element, std::string_view name, std::string_view value) {
    if (name.starts_with("on")) return std::nullopt;
    // These names are in no list, so without this line a mail that had already been rewritten
    // would lose its blocked addresses on a second run.
    if (name.starts_with("data-blocked-")) return AttributeOut{std::string(name), std::string(value)};
    if (name.starts_with("aria-") || al_in(kPlainAttributes, name) || al_in(kMorePlainAttributes, name))
        return AttributeOut{std::string(name), std::string(value)};
    if (name == "style") return AttributeOut{"style", css_without_remote(value)};
    if (name == "href") {
        if (element == "a" && al_safe_link(value)) return AttributeOut{"href", std::string(value)};
        return std::nullopt;
    }
    // A src on anything but img falls through to the refusal below, while background is treated
    // alike on every element.
    if ((name == "src" && element == "img") || name == "background") {
        if (al_inline_source(value)) return AttributeOut{std::string(name), std::string(value)};
        return AttributeOut{"data-blocked-" + std::string(name), std::string(value)};
    }
    return std::nullopt;
}

// The parser has already decoded character references, so they must be encoded again here. Text
// written as "a&lt;b" arrives as "a<b" and would otherwise turn into markup.
void al_escape(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) {
                out += "&quot;";
                break;
            }
            // Between tags a double quote has no special meaning and is copied as it is. Only
            // inside an attribute would it end the value.
            [[fallthrough]];
        default: out.push_back(c);
        }
    }
}

// Gumbo has names only for tags it knows. For others the name is cut out of the original tag text,
// which points into the parsed buffer, so that buffer must still exist here.
std::string al_element_name(const GumboElement& el) {
    if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    return mail::ascii_lower(std::string_view(piece.data, piece.length));
}

void al_open_tag(std::string& out, const std::string& name, const GumboElement& el) {
    out += '<';
    out += name;
    for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        // Attributes in a foreign namespace, such as xlink, are skipped, as their local name alone
        // could match an allowed one.
        if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
        auto kept = al_attribute(name, mail::ascii_lower(a->name), a->value);
        if (!kept) continue;
        out += ' ';
        out += kept->name;
        out += "=\"";
        // Values are always written between double quotes, whatever the input used, which is why
        // al_escape has to encode that character.
        al_escape(out, kept->value, true);
        out += '"';
    }
    out += '>';
}

// The text of a style element, which a browser reads raw: nothing in it may
// end the element early.
void al_style_text(std::string& out, const GumboElement& el) {
    // The pieces are joined before filtering, so that a url() split over two text nodes is still
    // seen whole.
    std::string css;
    for (unsigned i = 0; i < el.children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(el.children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA)
            css += child->v.text.text;
    }
    for (char c : css_without_remote(css)) {
        // "\3c " is the CSS escape for "<", and its trailing space ends the escape. This must come
        // after css_without_remote, which works on unescaped text. HTML escaping would not do,
        // since a style element's text is not decoded.
        if (c == '<') out += "\\3c ";
        else out.push_back(c);
    }
}

// One open element during the walk. next_child is the index of the child to visit next, and close
// is empty for an unwrapped element, which thus ends without a tag.
struct Frame {
    const GumboNode* node;
    unsigned next_child = 0;
    std::string close;  // the end tag written when the children are done
};

// Iterative, so deeply nested markup cannot exhaust the stack.
void al_write(std::string& out, const GumboNode* root) {
    std::vector<Frame> stack;
    auto enter = [&](const GumboNode* node) {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: al_escape(out, node->v.text.text, false); return;
        case GUMBO_NODE_COMMENT:
        case GUMBO_NODE_DOCUMENT:
        case GUMBO_NODE_TEMPLATE: return;
        case GUMBO_NODE_ELEMENT: break;
        }
        const GumboElement& el = node->v.element;
        // SVG and MathML subtrees are skipped whole, because the element lists speak only of HTML
        // names.
        if (el.tag_namespace != GUMBO_NAMESPACE_HTML) return;
        const std::string name = al_element_name(el);
        switch (al_element_rule(name)) {
        case ElementRule::Drop: return;
        case ElementRule::Unwrap: stack.push_back(Frame{node, 0, {}}); return;
        case ElementRule::Keep: break;
        }
        al_open_tag(out, name, el);
        // Style is finished here instead of getting a frame, because the walk would escape its
        // text as ordinary content.
        if (name == "style") {
            al_style_text(out, el);
            out += "</style>";
            return;
        }
        if (al_in(kVoidElements, name)) return;
        stack.push_back(Frame{node, 0, "</" + name + ">"});
    };
    enter(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const GumboVector& children = top.node->v.element.children;
        if (top.next_child < children.length) {
            // The index moves on before the child is entered, so the position is already stored
            // when the vector reallocates and `top` becomes dangling.
            const auto* child = static_cast<const GumboNode*>(children.data[top.next_child++]);
            enter(child);  // may grow the stack: `top` is not used after this
            continue;
        }
        out += top.close;
        stack.pop_back();
    }
}

// "\" escapes that spell letters, digits or the punctuation of url(),
// @import and schemes, decoded so that an escaped name is seen as the name.
std::string al_css_unescaped(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is copied.
        if (css[i] != '\\' || i + 1 >= css.size()) {
            out.push_back(css[i]);
            continue;
        }
        std::size_t j = i + 1;
        unsigned cp = 0;
        std::size_t digits = 0;
        // CSS allows at most six hex digits, which also keeps cp within 0xFFFFFF.
        while (j < css.size() && digits < 6 && std::isxdigit(static_cast<unsigned char>(css[j]))) {
            const char c = css[j];
            cp = cp * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            ++j;
            ++digits;
        }
        char plain = 0;
        if (digits > 0) {
            // Other characters stay escaped. Decoding a quote or a brace, for example, would
            // change how the text after it is read.
            if (cp < 0x80 && (std::isalnum(static_cast<int>(cp)) || std::string_view("(:@/-_.").find(static_cast<char>(cp)) != std::string_view::npos))
                plain = static_cast<char>(cp);
            // One blank after a hex escape belongs to it, so "\75 rl(" is also "url(". Left in
            // place, it would split the name.
            if (plain && j < css.size() && (css[j] == ' ' || css[j] == '\t' || css[j] == '\n')) ++j;
        } else if (std::isalpha(static_cast<unsigned char>(css[j]))) {
            plain = css[j];
            j = i + 2;
        }
        // Only the backslash is copied; the characters after it go through the loop as usual.
        if (!plain) {
            out.push_back(css[i]);
            continue;
        }
        out.push_back(plain);
        i = j - 1;
    }
    return out;
}

// The colon keeps a prefixed name such as "o:p" in one piece, so it is not compared as "o".
bool al_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

// End of the tag whose name ends at `p`: after its ">", quotes respected;
// npos when it is not closed.
std::size_t al_tag_end(std::string_view s, std::size_t p) {
    char quote = 0;
    for (; p < s.size(); ++p) {
        const char c = s[p];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return p + 1;
        }
    }
    return std::string_view::npos;
}

// Start tags beyond this depth are taken out before parsing: the parser's
// scope checks walk the stack of open elements, so deep nesting would make
// one crafted mail cost quadratic time. Only nesting no mail needs is lost.
constexpr std::size_t kMaxNesting = 400;

// Scans the raw text with a rough depth count and copies everything except the start tags met at
// the limit; the content of those tags stays. `copied` marks the end of the input already dealt
// with, so text is appended only when a tag is cut.
std::string al_flatten_deep_nesting(std::string_view s) {
    std::string out;
    std::size_t depth = 0;
    std::size_t copied = 0;
    std::size_t i = 0;
    bool changed = false;
    while ((i = s.find('<', i)) != std::string_view::npos) {
        if (s.substr(i, 4) == "<!--") {
            const std::size_t end = s.find("-->", i + 4);
            // Stopping early loses nothing: the unscanned rest is still returned by the lines
            // after the loop.
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        const bool closing = i + 1 < s.size() && s[i + 1] == '/';
        std::size_t n = i + (closing ? 2 : 1);
        const std::size_t name_begin = n;
        while (n < s.size() && al_name_char(s[n])) ++n;
        // A "<" without a letter after it, as in "a < b", is text, and so is a doctype for this
        // count. The scan moves on by one character.
        if (n == name_begin || !std::isalpha(static_cast<unsigned char>(s[name_begin]))) {
            ++i;
            continue;
        }
        const std::string name = mail::ascii_lower(s.substr(name_begin, n - name_begin));
        const std::size_t end = al_tag_end(s, n);
        if (end == std::string_view::npos) break;
        if (closing) {
            if (depth > 0) --depth;
            i = end;
            continue;
        }
        const bool raw = name == "script" || name == "style" || name == "textarea" || name == "title" ||
                         name == "xmp" || name == "noscript" || name == "iframe" || name == "noembed" ||
                         name == "noframes";
        if (raw) {
            // Their text is not markup: skip to their end tag.
            const std::string lc_close = "</" + name;
            std::size_t at = end;
            std::size_t close = std::string_view::npos;
            // The end tag is matched in any letter case, and any other "</" in the raw text is
            // passed over.
            for (std::size_t lt = s.find("</", at); lt != std::string_view::npos; lt = s.find("</", lt + 2)) {
                if (mail::ascii_lower(s.substr(lt, lc_close.size())) == lc_close) {
                    close = lt;
                    break;
                }
            }
            if (close == std::string_view::npos) break;
            i = close;
            continue;
        }
        if (al_in(kVoidElements, name) || name == "meta" || name == "link" || name == "input" || name == "source" ||
            name == "param" || name == "area" || name == "embed" || name == "track" || name == "base" ||
            // Closed by the next of their kind, so they never pile up.
            name == "p" || name == "li" || name == "dt" || name == "dd" || name == "tr" || name == "td" ||
            name == "th" || name == "option" || name == "tbody" || name == "thead" || name == "tfoot") {
            i = end;
            continue;
        }
        if (depth >= kMaxNesting) {
            if (!changed) out.reserve(s.size());
            changed = true;
            // With the tag at 5000 to 5005, the text up to 5000 is appended and copying resumes at
            // 5005.
            out.append(s.substr(copied, i - copied));
            copied = end;
        } else {
            ++depth;
        }
        i = end;
    }
    if (!changed) return std::string(s);
    out.append(s.substr(copied));
    return out;
}

}  // namespace

// Works on the unescaped text and returns it with the remote parts replaced. Matching uses the
// lower-case copy while output comes from `css`, so both must keep the same byte positions.
std::string css_without_remote(std::string_view css_in) {
    const std::string css = al_css_unescaped(css_in);
    const std::string lc = mail::ascii_lower(css);
    std::string out;
    out.reserve(css.size());
    std::size_t i = 0;
    auto at = [&](std::size_t p, std::string_view w) { return std::string_view(lc).substr(p, w.size()) == w; };
    while (i < css.size()) {
        if (at(i, "url(")) {
            std::size_t p = i + 4;
            while (p < css.size() && std::isspace(static_cast<unsigned char>(css[p]))) ++p;
            std::size_t end;
            std::string_view address;
            if (p < css.size() && (css[p] == '"' || css[p] == '\'')) {
                const std::size_t q = css.find(css[p], p + 1);
                address = q == std::string::npos ? std::string_view(css).substr(p + 1)
                                                 : std::string_view(css).substr(p + 1, q - p - 1);
                // The search starts at the closing quote, so a ")" inside a quoted address does
                // not end the url(). With no closing quote it starts at the end of the text, finds
                // nothing and leads to the unclosed case.
                end = css.find(')', q == std::string::npos ? css.size() : q);
            } else {
                end = css.find(')', p);
                address = std::string_view(css).substr(p, end == std::string::npos ? std::string::npos : end - p);
            }
            if (end == std::string::npos) {
                // An unclosed url() takes the rest of the text with it.
                out += "none";
                break;
            }
            if (al_url_head(address).starts_with("data:")) {
                out.append(css, i, end + 1 - i);
            } else {
                out += "none";
            }
            i = end + 1;
        } else if (at(i, "@import")) {
            // CSS ignores at-rules it does not know, so the renamed rule imports nothing.
            out += "@blocked-import";
            i += 7;
        } else if (at(i, "image-set(")) {
            // The match also hits inside longer names: "-webkit-image-set(" becomes
            // "-webkit-blocked(", equally unknown to a browser. The bracket is written back so
            // that the pairs still balance.
            out += "blocked(";
            i += 10;
        } else if (at(i, "expression(")) {
            out += "blocked(";
            i += 11;
        } else if (at(i, "javascript:")) {
            i += 11;
        } else {
            out.push_back(css[i++]);
        }
    }
    return out;
}

std::string html_allowlist(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    // `flat` must outlive the parse output, since Gumbo's nodes point into this buffer for the
    // original tag text.
    const std::string flat = al_flatten_deep_nesting(html);
    GumboOutput* parsed = gumbo_parse_with_options(&options, flat.data(), flat.size());
    std::string out;
    // Leaves one eighth extra for escapes and longer names: 800 bytes of input reserve 900. The
    // string still grows if that is not enough.
    out.reserve(flat.size() + flat.size() / 8);
    if (parsed->document->v.document.has_doctype) out += "<!DOCTYPE html>";
    al_write(out, parsed->root);
    // The tree may be freed only after al_write, and with the same options that allocated it.
    gumbo_destroy_output(&options, parsed);
    return out;
}

}  // namespace velta::bridge
