/*
 * Parses the body with pugixml, then walks the whole tree for DAV: response elements and turns
 * each into a DavResponse. read_response takes the href from the direct children and the
 * properties from the propstat blocks whose status applies. Elements are recognised through is(),
 * which looks up the namespace bound to their prefix. The walks follow child, sibling and parent
 * links instead of recursing, so deep nesting does not use up the stack here.
 */
#include "carddav/multistatus.h"

#include <pugixml.hpp>

#include "carddav/carddav_texts.h"
#include "core/ascii_trim.h"

namespace velta::carddav {

namespace {

constexpr std::string_view kDav = "DAV:";
constexpr std::string_view kCardDav = "urn:ietf:params:xml:ns:carddav";

// The namespace URI bound to `prefix` at `node`, from the xmlns attributes in scope.
std::string_view namespace_of(pugi::xml_node node, std::string_view prefix) {
    // The prefix "d" is looked up as "xmlns:d", an empty prefix as plain "xmlns".
    const std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    // The search goes outwards from the node itself, so the nearest declaration wins, and it ends
    // at the document node, which is not an element. An undeclared prefix gives an empty view. The
    // returned view points into the document.
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent())
        if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
    return {};
}

// With the right declarations, "d:href", "x:href" and an unprefixed "href" all match the same URI
// and local name.
bool is(pugi::xml_node node, std::string_view uri, std::string_view local) {
    if (node.type() != pugi::node_element) return false;
    std::string_view name = node.name();
    std::string_view prefix;
    if (auto colon = name.find(':'); colon != std::string_view::npos) {
        prefix = name.substr(0, colon);
        name = name.substr(colon + 1);
    }
    return name == local && namespace_of(node, prefix) == uri;
}

// The character data of the first child, when that child is text.
std::optional<std::string_view> text_of(pugi::xml_node node) {
    // An element without children yields an empty handle, whose type is neither of the two, so the
    // result is nullopt rather than an empty string.
    pugi::xml_node first = node.first_child();
    if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return std::nullopt;
    return std::string_view(first.value());
}

std::optional<std::string> trimmed(std::optional<std::string_view> s) {
    if (!s) return std::nullopt;
    return std::string(trim_ascii_line_space(*s));
}

// The trimmed text of the first DAV:href below `node`, in document order.
std::optional<std::string> first_href_below(pugi::xml_node node) {
    for (pugi::xml_node n = node.first_child(); n;) {
        // The first href decides even when it has no text: the result is then nullopt and later
        // hrefs are not tried.
        if (is(n, kDav, "href")) return trimmed(text_of(n));
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != node && !n.next_sibling()) n = n.parent();
        // Climbing back to `node` means its subtree is finished; going on would wander into its
        // siblings.
        if (!n || n == node) break;
        n = n.next_sibling();
    }
    return std::nullopt;
}

// Calls `visit` for the elements below `root`, parents before their children, and goes down into
// visited elements too. `root` itself is not visited.
template <class F>
void each_descendant(pugi::xml_node root, F&& visit) {
    for (pugi::xml_node n = root.first_child(); n;) {
        if (n.type() == pugi::node_element) visit(n);
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != root && !n.next_sibling()) n = n.parent();
        if (!n || n == root) break;
        n = n.next_sibling();
    }
}

// The first DAV:status child decides: "HTTP/1.1 200 OK" applies, "HTTP/1.1 404 Not Found" does
// not. A missing status, or one without text, counts as applying.
bool propstat_applies(pugi::xml_node propstat) {
    for (pugi::xml_node c = propstat.first_child(); c; c = c.next_sibling()) {
        if (!is(c, kDav, "status")) continue;
        auto status = text_of(c);
        return !status || status->find(" 200") != std::string_view::npos;
    }
    return true;
}

// Adds to what earlier propstats put in `r`. A property met again overwrites the earlier value,
// with nullopt if it has no text, while is_addressbook is only ever set to true.
void read_propstat(pugi::xml_node propstat, DavResponse& r) {
    each_descendant(propstat, [&r](pugi::xml_node n) {
        if (is(n, kCardDav, "addressbook-home-set")) {
            r.home_set = first_href_below(n);
        } else if (is(n, kCardDav, "address-data")) {
            auto t = text_of(n);
            r.address_data = t ? std::optional<std::string>(std::string(*t)) : std::nullopt;
        } else if (is(n, kDav, "resourcetype")) {
            for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
                if (is(c, kCardDav, "addressbook")) r.is_addressbook = true;
        } else if (is(n, kDav, "displayname")) {
            r.displayname = trimmed(text_of(n));
        } else if (is(n, kDav, "current-user-principal")) {
            r.principal = first_href_below(n);
        }
    });
}

// Only direct children are examined for the href, so one nested in a property such as the
// principal is not taken for the response's own.
DavResponse read_response(pugi::xml_node response) {
    DavResponse r;
    for (pugi::xml_node c = response.first_child(); c; c = c.next_sibling()) {
        if (is(c, kDav, "href")) {
            r.href = trimmed(text_of(c)).value_or(std::string());
            break;
        }
    }
    for (pugi::xml_node c = response.first_child(); c; c = c.next_sibling())
        if (is(c, kDav, "propstat") && propstat_applies(c)) read_propstat(c, r);
    return r;
}

}  // namespace

Result<std::vector<DavResponse>> parse_multistatus(std::string_view body) {
    pugi::xml_document doc;
    // Line ends are left as they came: address data is kept exactly as received.
    const unsigned options = (pugi::parse_default | pugi::parse_doctype) & ~pugi::parse_eol;
    pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), options, pugi::encoding_utf8);
    if (!parsed) return unreadable_answer(parsed.description());
    // The parse_doctype option keeps the declaration as a node; without it pugixml would drop it
    // silently and this loop would find nothing.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype) return unreadable_answer("document type declaration refused");
    if (!doc.document_element()) return unreadable_answer("no root element");

    std::vector<DavResponse> out;
    // Responses are taken at whatever depth they occur and the root's name is not tested. A
    // document without responses gives an empty vector, not an error.
    each_descendant(doc, [&out](pugi::xml_node n) {
        if (is(n, kDav, "response")) out.push_back(read_response(n));
    });
    return out;
}

}  // namespace velta::carddav
