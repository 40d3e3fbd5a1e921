/*
 * Turns calendar text into a component tree in two passes: physical lines are joined into content
 * lines, then each is split into name, parameters and value and placed by a stack of open
 * components. Unreadable lines and unbalanced BEGIN/END do not fail the parse; it yields nothing
 * only when no VCALENDAR stands at the top level. Names are put in upper case on the way in, which
 * is why lookups compare exactly. Values stay escaped in the tree, so text has to go through the
 * unescaping helpers when it is read.
 */
#include "mail/calendar/ical_reader.h"

#include "core/ascii_case.h"
#include "core/unicode_trim.h"

namespace velta::mail {

namespace {

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// First pass: unfolded content lines, CR before LF removed, empty lines skipped.
std::vector<std::string> unfold_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(pos, end - pos);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        if (!line.empty() && line.back() == '\r' && (lf != std::string_view::npos || end == text.size()))
            line.remove_suffix(1);
        // Dropping empty lines before the continuation test lets a fold reach across them:
        // "SUMMARY:ab", an empty line and " cd" give "SUMMARY:abcd".
        if (line.empty()) continue;
        // Just one white-space character marks the fold; further ones belong to the text. An
        // indented first line has nothing to continue and starts a line of its own.
        if ((line.front() == ' ' || line.front() == '\t') && !out.empty()) {
            out.back().append(line.substr(1));
        } else {
            out.emplace_back(line);
        }
    }
    return out;
}

// Second pass: one content line; none when it has no unquoted colon or no name.
std::optional<IcalProperty> read_line(std::string&& line) {
    std::vector<std::string> segments(1);
    bool quoted = false;
    std::size_t colon = std::string::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ';') {
            segments.emplace_back();
        } else if (!quoted && c == ':') {
            colon = i;
            break;
        } else {
            segments.back() += c;
        }
    }
    if (colon == std::string::npos) return std::nullopt;
    IcalProperty p;
    p.name = ascii_upper(trim_unicode_whitespace(segments[0]));
    if (p.name.empty()) return std::nullopt;
    for (std::size_t i = 1; i < segments.size(); ++i) {
        std::string_view seg = segments[i];
        std::size_t eq = seg.find('=');
        if (eq == std::string_view::npos) continue;
        p.params.emplace_back(ascii_upper(trim_unicode_whitespace(seg.substr(0, eq))),
                              std::string(trim_unicode_whitespace(seg.substr(eq + 1))));
    }
    // The value has to be copied out before the line is moved into `raw`.
    p.value = line.substr(colon + 1);
    p.raw = std::move(line);
    return p;
}

}  // namespace

const std::string* IcalProperty::param(std::string_view upper_name) const {
    for (const auto& [n, v] : params)
        if (n == upper_name) return &v;
    return nullptr;
}

// Descendants are moved into one flat list, and each component has lost its children by the time
// it is destroyed, so the nested destructor call finds nothing to descend into. The default
// teardown would use a level of call stack per level of the tree.
IcalComponent::~IcalComponent() {
    std::vector<IcalComponent> pending = std::move(children);
    while (!pending.empty()) {
        IcalComponent c = std::move(pending.back());
        pending.pop_back();
        for (auto& child : c.children) pending.push_back(std::move(child));
        c.children.clear();
    }
}

const IcalProperty* IcalComponent::first(std::string_view upper_name) const {
    for (const auto& p : properties)
        if (p.name == upper_name) return &p;
    return nullptr;
}

std::optional<IcalComponent> ical_parse(std::string_view text) {
    std::vector<IcalComponent> stack(1);  // [0] is the unnamed root
    std::size_t ignored = 0;              // open components beyond the depth cap
    // Moves the innermost open component into its parent. It needs an entry above the root, which
    // both callers check with `stack.size() > 1`.
    auto close_top = [&] {
        IcalComponent top = std::move(stack.back());
        stack.pop_back();
        stack.back().children.push_back(std::move(top));
    };
    for (std::string& line : unfold_lines(text)) {
        auto prop = read_line(std::move(line));
        if (!prop) continue;
        if (prop->name == "BEGIN") {
            // The root takes one stack entry, so size 33 means 32 open components and the next
            // BEGIN is only counted. While the count is above zero, inner BEGINs must be counted
            // too, or their ENDs would close components that were kept.
            if (ignored > 0 || stack.size() > kIcalMaxDepth) {
                ++ignored;
                continue;
            }
            IcalComponent c;
            c.name = ascii_upper(trim_unicode_whitespace(prop->value));
            stack.push_back(std::move(c));
        } else if (prop->name == "END") {
            // The name after END is not compared: it closes the innermost open component, or one
            // ignored level first.
            if (ignored > 0) {
                --ignored;
            } else if (stack.size() > 1) {
                close_top();
            }
        } else if (ignored == 0) {
            // Lines outside any component land on the root and are discarded with it.
            stack.back().properties.push_back(std::move(*prop));
        }
    }
    while (stack.size() > 1) close_top();
    for (auto& c : stack[0].children)
        if (c.name == "VCALENDAR") return std::move(c);
    return std::nullopt;
}

std::string ical_unescape_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // A backslash before any other character yields that character, so `\,` gives a comma; a
        // lone backslash at the very end is kept.
        if (c == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            out += (n == 'n' || n == 'N') ? '\n' : n;
        } else {
            out += c;
        }
    }
    return std::string(trim_unicode_whitespace(out));
}

std::optional<std::string> ical_property_text(const IcalComponent& component, std::string_view upper_name) {
    const IcalProperty* p = component.first(upper_name);
    if (!p) return std::nullopt;
    std::string text = ical_unescape_text(p->value);
    if (text.empty()) return std::nullopt;
    return text;
}

std::string_view strip_outer_quotes(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

std::optional<CalPerson> cal_person_from_property(const IcalProperty& property) {
    std::string_view candidate;
    // An EMAIL parameter takes precedence over the line's value, and an empty one means no person
    // at all, without falling back to the value.
    if (const std::string* email = property.param("EMAIL")) {
        candidate = strip_outer_quotes(*email);
        if (candidate.empty()) return std::nullopt;
    } else {
        candidate = trim_unicode_whitespace(property.value);
        if (candidate.empty()) return std::nullopt;
        if (candidate.size() >= 7 && ascii_iequals(candidate.substr(0, 7), "mailto:")) {
            candidate.remove_prefix(7);
            if (candidate.empty()) return std::nullopt;
        }
    }
    if (candidate.find('@') == std::string_view::npos) return std::nullopt;
    CalPerson person;
    person.email = std::string(trim_unicode_whitespace(candidate));
    if (const std::string* cn = property.param("CN")) {
        std::string_view name = trim_unicode_whitespace(strip_outer_quotes(*cn));
        // A CN that merely repeats the address, in any letter case, is not kept as a name.
        if (!name.empty() && !ascii_iequals(name, candidate)) person.name = std::string(name);
    }
    if (const std::string* ps = property.param("PARTSTAT")) person.partstat = ascii_upper(*ps);
    return person;
}

}  // namespace velta::mail
