/*
 * Decodes a TNEF stream into body text, HTML and a flat list of attachments. tnef_decode walks the
 * attributes in order, gathering attachment fields in one Collected record that finish_attachment
 * turns into a list entry when the next attachment begins or the walk ends. Attributes that hold
 * MAPI properties go through mapi_properties, whose results are views into the input, so the input
 * must outlive them. An embedded message is decoded by calling tnef_decode again one level deeper,
 * and its attachments join the outer list. Damaged input ends the walk early and keeps what was
 * read before.
 */
#include "mail/mime/tnef.h"

#include <algorithm>

#include "mail/mime/codepage.h"
#include "mail/mime/compressed_rtf.h"
#include "mail/mime/rtf_text.h"
#include "mail/mime/text_cleaners.h"
#include "text/utf8_lossy.h"
#include "text/unicode_text.h"

namespace velta::mail {
namespace {

constexpr std::uint32_t kSignature = 0x223E9F78;
constexpr std::size_t kMaxAttachments = 500;
constexpr std::size_t kMaxAttributes = 10000;
constexpr std::uint32_t kMaxProperties = 4096;
// A message decoded at level 2 still opens the messages inside it; at level 3 they are left out.
// This bounds the recursion.
constexpr unsigned kMaxEmbeddedLevel = 2;

constexpr std::uint32_t attAttachTitle = 0x00018010;
constexpr std::uint32_t attBody = 0x0002800C;
constexpr std::uint32_t attAttachData = 0x0006800F;
constexpr std::uint32_t attAttachRendData = 0x00069002;
constexpr std::uint32_t attMsgProps = 0x00069003;
constexpr std::uint32_t attAttachment = 0x00069005;
constexpr std::uint32_t attOemCodepage = 0x00069007;

// Does no bounds check: callers make sure that at + 2 bytes exist. The casts to unsigned char keep
// bytes from 0x80 up from being sign-extended.
std::uint16_t le16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t le32(std::string_view s, std::size_t at) {
    return static_cast<std::uint32_t>(le16(s, at)) | static_cast<std::uint32_t>(le16(s, at + 2)) << 16;
}

// Without a NUL, find gives npos and substr returns the whole view.
std::string_view up_to_nul(std::string_view s) { return s.substr(0, s.find('\0')); }

std::optional<std::string> non_empty_trimmed(std::string_view s) {
    s = trim_unicode_space(s);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

// A bounds-checked cursor: every length is added in 64 bits and checked
// against what remains before anything is read.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    std::size_t remaining() const { return data_.size() - pos_; }
    // Compares with what is left instead of adding to pos_, so a huge length cannot wrap round.
    bool has(std::uint64_t n) const { return n <= remaining(); }
    std::optional<std::uint32_t> u32() {
        if (!has(4)) return std::nullopt;
        const auto v = le32(data_, pos_);
        pos_ += 4;
        return v;
    }
    std::optional<std::uint16_t> u16() {
        if (!has(2)) return std::nullopt;
        const auto v = le16(data_, pos_);
        pos_ += 2;
        return v;
    }
    // Returns a view, not a copy; a failed read leaves the position where it was.
    std::optional<std::string_view> bytes(std::uint64_t n) {
        if (!has(n)) return std::nullopt;
        auto v = data_.substr(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return v;
    }
    bool skip(std::uint64_t n) { return bytes(n).has_value(); }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Rounds up to a multiple of four: 5 gives 8, 8 stays 8. In 64 bits even the length 0xFFFFFFFF
// does not wrap.
std::uint64_t padded4(std::uint64_t n) { return (n + 3) / 4 * 4; }

// Fields of the attachment now being read. The views point into the TNEF bytes; data_property
// keeps its type next to the value because type 0x000D has a 16-byte prefix to remove.
struct Collected {
    std::optional<std::string> title, file_name, display_name, mime_tag, content_id;
    std::optional<std::uint32_t> attach_method;
    std::optional<std::string_view> attach_data;
    std::optional<std::pair<std::string_view, std::uint16_t>> data_property;
};

void finish_attachment(const Collected& a, unsigned level, std::vector<TnefAttachment>& list);

// Replaces the old value even when the property yields no text, in which case the field becomes
// empty.
void assign_text(std::optional<std::string>& field, const MapiProperty& p, std::uint32_t cp) {
    field = mapi_property_text(p, cp);
}

}  // namespace

// Reads a counted property list and returns what came before the first damage. For a property with
// several values just the first is kept, and the reported type has the multi-value bit removed.
std::vector<MapiProperty> mapi_properties(std::string_view stream) {
    std::vector<MapiProperty> out;
    Reader r(stream);
    const auto count = r.u32();
    if (!count) return out;
    const std::uint32_t n = std::min(*count, kMaxProperties);
    for (std::uint32_t k = 0; k < n; ++k) {
        const auto raw_type = r.u16();
        const auto id = r.u16();
        if (!raw_type || !id) break;
        const bool multi = (*raw_type & 0x1000) != 0;
        const auto type = static_cast<std::uint16_t>(*raw_type & ~0x1000);
        // Ids from 0x8000 up carry a name between the id and the value. It is not kept, but has to
        // be stepped over exactly or all later reads would be out of place.
        if (*id >= 0x8000) {
            if (!r.skip(16)) break;
            const auto kind = r.u32();
            if (!kind) break;
            if (*kind == 0) {
                if (!r.skip(4)) break;
            } else if (*kind == 1) {
                const auto len = r.u32();
                if (!len || !r.skip(padded4(*len))) break;
            } else {
                break;
            }
        }
        std::uint64_t fixed = 0;
        switch (type) {
            case 0x0001: case 0x0002: case 0x0003: case 0x0004: case 0x000A: case 0x000B: fixed = 4; break;
            case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040: fixed = 8; break;
            case 0x0048: fixed = 16; break;
            case 0x000D: case 0x001E: case 0x001F: case 0x0102: fixed = 0; break;
            // The size of an unknown type is unknown too, so the next property cannot be found.
            default: return out;
        }
        if (fixed) {
            std::uint64_t values = 1;
            if (multi) {
                const auto c = r.u32();
                if (!c) return out;
                values = *c;
            }
            // Must come before the skip below, where values - 1 would wrap at zero.
            if (values == 0) continue;
            if (!r.has(values * fixed)) return out;  // at most 2^32 * 16: no overflow in 64 bits
            const auto first = r.bytes(fixed);
            r.skip((values - 1) * fixed);
            out.push_back({*first, *id, type});
            continue;
        }
        // Variable-size types have a value count even when they are single-valued.
        const auto values = r.u32();
        if (!values) return out;
        std::optional<std::string_view> first;
        bool broken = false;
        // A huge count cannot run long: each round consumes at least the four length bytes or ends
        // the loop.
        for (std::uint32_t v = 0; v < *values; ++v) {
            const auto len = r.u32();
            if (!len) { broken = true; break; }
            const auto data = r.bytes(*len);
            // The length leaves out the padding: 5 bytes of data are followed by 3 more, which
            // must be present as well.
            if (!data || !r.skip(padded4(*len) - *len)) { broken = true; break; }
            if (!first) first = data;
        }
        if (broken) return out;
        if (first) out.push_back({*first, *id, type});
    }
    return out;
}

// None for types that hold no text and for blank text. Types 0x001E and 0x0102 are decoded with
// the given code page up to the first NUL, 0x001F is read as UTF-16LE.
std::optional<std::string> mapi_property_text(const MapiProperty& p, std::uint32_t cp) {
    if (p.type == 0x001E || p.type == 0x0102) return non_empty_trimmed(codepage_decoder(cp)(up_to_nul(p.value)));
    if (p.type == 0x001F) {
        std::string text;
        std::optional<char16_t> high;
        // The bound i + 1 ignores an odd last byte.
        for (std::size_t i = 0; i + 1 < p.value.size(); i += 2) {
            const char16_t u = le16(p.value, i);
            if (u == 0) break;
            if (high) {
                if (u >= 0xDC00 && u <= 0xDFFF) {
                    append_utf8(text, 0x10000 + ((static_cast<char32_t>(*high) - 0xD800) << 10) + (u - 0xDC00));
                    high.reset();
                    continue;
                }
                // The waiting high surrogate got no partner. The current unit is still handled
                // below, so 0xD83D 0x0041 gives U+FFFD and "A".
                append_utf8(text, 0xFFFD);
                high.reset();
            }
            if (u >= 0xD800 && u <= 0xDBFF) high = u;
            else if (u >= 0xDC00 && u <= 0xDFFF) append_utf8(text, 0xFFFD);
            else append_utf8(text, u);
        }
        if (high) append_utf8(text, 0xFFFD);
        return non_empty_trimmed(text);
    }
    return std::nullopt;
}

// Keeps what follows the last slash of either kind: "C:\docs\a.txt" gives "a.txt". Controls go
// before the trim, so spaces they were hiding are trimmed too. The result may be empty, as for
// "docs/".
std::string tnef_file_name(std::string_view text) {
    const auto slash = text.find_last_of("/\\");
    if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
    return std::string(trim_unicode_space(remove_control_chars(text)));
}

namespace {

// The first candidate that still has a name after cleaning wins, so the order of the list is the
// order of preference.
std::string first_name(std::initializer_list<const std::optional<std::string>*> candidates, std::string_view fallback) {
    for (const auto* c : candidates) {
        if (!*c) continue;
        std::string n = tnef_file_name(**c);
        if (!n.empty()) return n;
    }
    return std::string(fallback);
}

std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

void finish_attachment(const Collected& a, unsigned level, std::vector<TnefAttachment>& list) {
    if (list.size() >= kMaxAttachments) return;
    // Method 5 marks an embedded message: 16 bytes, then a complete TNEF stream. It is dropped if
    // the data is missing, of another type or too short, or if the nesting is too deep.
    if (a.attach_method && *a.attach_method == 5) {
        if (!a.data_property || a.data_property->second != 0x000D || a.data_property->first.size() < 16 ||
            level > kMaxEmbeddedLevel)
            return;
        auto inner = tnef_decode(a.data_property->first.substr(16), level + 1);
        if (!inner) return;
        // The body of the embedded message becomes one attachment named after it, such as
        // "message.txt". HTML is used if there is no plain text.
        const std::string base = first_name({&a.display_name, &a.file_name, &a.title}, "message");
        if (inner->text)
            list.push_back({base + ".txt", to_bytes(*inner->text), std::string("text/plain"), std::nullopt});
        else if (inner->html)
            list.push_back({base + ".html", to_bytes(*inner->html), std::string("text/html"), std::nullopt});
        for (auto& x : inner->attachments) {
            // The inner list may hold up to 500 entries of its own, so the limit is checked again
            // for each one moved over.
            if (list.size() >= kMaxAttachments) break;
            list.push_back(std::move(x));
        }
        return;
    }
    std::string_view data;
    // Data from its own attribute goes before the property. With neither, the attachment is left
    // out.
    if (a.attach_data) {
        data = *a.attach_data;
    } else if (a.data_property) {
        data = a.data_property->first;
        if (a.data_property->second == 0x000D) {
            if (data.size() < 16) return;
            data.remove_prefix(16);
        }
    } else {
        return;
    }
    TnefAttachment t;
    t.name = first_name({&a.file_name, &a.display_name, &a.title}, "attachment");
    t.data = to_bytes(data);
    // The type is taken if it has a "/" and no white space: "text /plain" shrinks from 11 to 10
    // bytes and is refused.
    if (a.mime_tag && a.mime_tag->find('/') != std::string::npos &&
        remove_whitespace(*a.mime_tag).size() == a.mime_tag->size()) {
        std::string m = *a.mime_tag;
        for (char& c : m)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        t.mime = std::move(m);
    }
    if (a.content_id) {
        // Strips the angle brackets, so that "<a@b>" is stored as "a@b".
        std::string_view id = *a.content_id;
        while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
        while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
        id = trim_unicode_space(id);
        if (!id.empty()) t.content_id = std::string(id);
    }
    list.push_back(std::move(t));
}

}  // namespace

// None if the input is shorter than six bytes or lacks the signature. Later damage still gives a
// result, possibly an empty one.
std::optional<TnefContents> tnef_decode(std::string_view bytes, unsigned level) {
    if (bytes.size() < 6 || le32(bytes, 0) != kSignature) return std::nullopt;
    std::uint32_t codepage = 1252;
    std::optional<std::string> body_text;
    // RTF and HTML stay undecoded views until the walk is over; a later property replaces an
    // earlier one.
    std::optional<std::string_view> rtf_compressed;
    std::optional<std::string_view> html_bytes;
    std::optional<std::uint32_t> html_codepage;
    std::optional<Collected> current;
    TnefContents out;

    std::size_t pos = 6;
    for (std::size_t count = 0; count < kMaxAttributes; ++count) {
        // An attribute header is 9 bytes: level, 32-bit id, 32-bit length. pos never passes the
        // end, so the subtraction cannot wrap.
        if (bytes.size() - pos < 9) break;
        const auto level_byte = static_cast<unsigned char>(bytes[pos]);
        const std::uint32_t id = le32(bytes, pos + 1);
        const std::uint64_t length = le32(bytes, pos + 5);
        const std::uint64_t data_start = pos + 9;
        if (data_start + length > bytes.size()) break;  // 64-bit sum: never wraps
        const std::string_view data = bytes.substr(static_cast<std::size_t>(data_start), static_cast<std::size_t>(length));
        const std::uint64_t data_end = data_start + length;
        // Steps over the two checksum bytes, which are not verified and may be missing at the very
        // end. A header at 6 with length 10 has data from 15 to 25, and the next header is at 27.
        pos = static_cast<std::size_t>(bytes.size() - data_end >= 2 ? data_end + 2 : data_end);

        switch (id) {
            case attAttachTitle:
                // Attachment fields may arrive before any attAttachRendData; they open a record of
                // their own.
                if (!current) current.emplace();
                current->title = codepage_decoder(codepage)(up_to_nul(data));
                break;
            case attBody:
                body_text = codepage_decoder(codepage)(up_to_nul(data));
                break;
            case attAttachData:
                if (!current) current.emplace();
                current->attach_data = data;
                break;
            // Starts a new attachment, so the one collected so far is complete and is closed
            // first.
            case attAttachRendData:
                if (current) finish_attachment(*current, level, out.attachments);
                current.emplace();
                break;
            case attMsgProps: {
                if (level_byte != 1) break;
                const auto props = mapi_properties(data);
                // Looked up ahead of the main loop because this property may stand after the HTML
                // it applies to.
                std::optional<std::uint32_t> block_cp;
                for (const auto& p : props)
                    if (p.id == 0x3FDE && p.value.size() >= 4) {
                        block_cp = le32(p.value, 0);
                        break;
                    }
                for (const auto& p : props) {
                    if (p.id == 0x1000) {
                        // Fills in when no body text has been read yet; an attBody attribute
                        // overrides it whenever it comes.
                        if (!body_text) body_text = mapi_property_text(p, codepage);
                    } else if (p.id == 0x1009 && p.type == 0x0102) {
                        rtf_compressed = p.value;
                    } else if (p.id == 0x1013 && (p.type == 0x001E || p.type == 0x0102)) {
                        html_bytes = p.value;
                        html_codepage = block_cp;
                    }
                }
                break;
            }
            case attAttachment: {
                if (!current) current.emplace();
                for (const auto& p : mapi_properties(data)) {
                    switch (p.id) {
                        case 0x3001: assign_text(current->display_name, p, codepage); break;
                        case 0x3701:
                            if (p.type == 0x000D || p.type == 0x0102) current->data_property = {{p.value, p.type}};
                            break;
                        case 0x3704:
                            // Fills an empty name alone, while 0x3707 below overwrites, so a
                            // readable 0x3707 wins in either order.
                            if (!current->file_name) assign_text(current->file_name, p, codepage);
                            break;
                        case 0x3705:
                            if (p.value.size() >= 4) current->attach_method = le32(p.value, 0);
                            else current->attach_method.reset();
                            break;
                        case 0x3707: assign_text(current->file_name, p, codepage); break;
                        case 0x370E: assign_text(current->mime_tag, p, codepage); break;
                        case 0x3712: assign_text(current->content_id, p, codepage); break;
                        default: break;
                    }
                }
                break;
            }
            case attOemCodepage:
                // Affects text decoded from here on; titles and names already read keep the
                // earlier code page.
                if (data.size() >= 4) codepage = le32(data, 0);
                break;
            default:
                break;
        }
        // Stands outside the switch, so this break ends the walk itself.
        if (out.attachments.size() >= kMaxAttachments) break;
    }
    // No further attAttachRendData follows the last attachment, so it is closed here.
    if (current && out.attachments.size() < kMaxAttachments) finish_attachment(*current, level, out.attachments);

    std::optional<std::string> rtf_text, rtf_html;
    if (rtf_compressed) {
        if (auto rtf = decompress_rtf(*rtf_compressed)) {
            auto converted = rtf_to_text(*rtf);
            rtf_text = std::move(converted.text);
            rtf_html = std::move(converted.html);
        }
    }
    if (html_bytes) {
        // The code page given in the HTML's own property block goes first, then the one in force
        // at the end of the walk.
        std::string html = codepage_decoder(html_codepage.value_or(codepage))(up_to_nul(*html_bytes));
        if (!trim_unicode_space(html).empty()) out.html = std::move(html);
    }
    // HTML from the RTF body is a substitute for a missing or blank HTML property. Likewise, RTF
    // text is used below just when the plain body is missing or blank.
    if (!out.html && rtf_html) out.html = std::move(rtf_html);
    if (body_text && !trim_unicode_space(*body_text).empty())
        out.text = std::string(trim_unicode_space(*body_text));
    else if (rtf_text && !rtf_text->empty())
        out.text = std::move(rtf_text);
    return out;
}

}  // namespace velta::mail
