/*
 * Finds the link for joining an event by going from specific to general sources: the conferencing
 * properties, then URLs inside the location, URL and description, and last a location that is
 * itself a link. All but that last source must also pass the meeting-URL test.
 */
#include "mail/calendar/meeting_links.h"

#include "core/ascii_case.h"
#include "core/unicode_trim.h"
#include "mail/calendar/meeting_hosts.h"

namespace velta::mail {

namespace {

bool starts_with_http(std::string_view s) { return s.starts_with("https://") || s.starts_with("http://"); }

// Length of the Unicode white-space character at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    // Three bytes suffice, as no Unicode white-space character is longer in UTF-8; a slice that
    // trims to nothing is white space.
    for (std::size_t n = 1; n <= 3 && i + n <= s.size(); ++n) {
        std::string_view ch = s.substr(i, n);
        if (trim_unicode_whitespace(ch).empty()) return n;
    }
    return 0;
}

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (white_space_at(s, i)) return true;
    return false;
}

}  // namespace

bool is_meeting_url(std::string_view url) {
    std::string lower(url);
    for (char& c : lower) c = ascii_lower(c);
    std::string_view rest = lower;
    // What remains is the text between the first "://" and a second one, if there is one, so a URL
    // nested in the path cannot supply the host.
    if (std::size_t p = rest.find("://"); p != std::string_view::npos) {
        rest.remove_prefix(p + 3);
        if (std::size_t q = rest.find("://"); q != std::string_view::npos) rest = rest.substr(0, q);
    }
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    for (std::string_view known : meeting_hosts()) {
        if (host == known) return true;
        // The dot check keeps whole labels: for a known "meet.test", "eu.meet.test" matches and
        // "xmeet.test" does not.
        if (host.size() > known.size() && host.ends_with(known) && host[host.size() - known.size() - 1] == '.')
            return true;
    }
    return lower.find("/call/") != std::string::npos;
}

std::vector<std::string> extract_urls(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = text.find("http", pos)) != std::string_view::npos) {
        if (!starts_with_http(text.substr(pos))) {
            pos += 4;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size()) {
            char c = text[end];
            if (c == '"' || c == '\'' || c == '<' || c == '>' || white_space_at(text, end)) break;
            ++end;
        }
        std::string_view url = text.substr(pos, end - pos);
        while (!url.empty() && std::string_view(".,);]").find(url.back()) != std::string_view::npos)
            url.remove_suffix(1);
        out.emplace_back(url);
        // The search resumes after the whole URL, so a second "http" inside it is not reported
        // separately.
        pos = end;
    }
    return out;
}

std::optional<std::string> find_conference_url(const IcalComponent& event) {
    for (std::string_view name :
         {"X-GOOGLE-CONFERENCE", "X-MICROSOFT-SKYPETEAMSMEETINGURL", "X-MICROSOFT-ONLINEMEETINGEXTERNALLINK"}) {
        const IcalProperty* p = event.first(name);
        if (!p) continue;
        std::string url = ical_unescape_text(p->value);
        if (!url.empty() && starts_with_http(url) && is_meeting_url(url)) return url;
    }
    const auto location = ical_property_text(event, "LOCATION");
    for (std::string_view name : {"LOCATION", "URL", "DESCRIPTION"}) {
        auto text = name == "LOCATION" ? location : ical_property_text(event, name);
        if (!text) continue;
        for (auto& url : extract_urls(*text))
            if (is_meeting_url(url)) return std::move(url);
    }
    // Last resort: a location that is nothing but one http or https link is accepted even when its
    // host is unknown. Any white space inside means it is prose and is refused.
    if (location && starts_with_http(*location) && !has_white_space(*location)) return *location;
    return std::nullopt;
}

}  // namespace velta::mail
