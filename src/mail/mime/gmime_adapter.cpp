// The one place that talks to GMime: raw bytes to ParsedMessage.
#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>

#include "mail/mime/body_structure.h"
#include "mail/mime/charset.h"
#include "storage/search_text.h"
#include "mail/mime/nesting_guard.h"
#include "mail/mime/parsed_message.h"
#include "mail/mime/plain_base64.h"
#include "text/utf8_lossy.h"

namespace velta::mail {
namespace {

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct Unref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view strip_leading_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::vector<HeaderField> header_fields(GMimeObject* obj, std::vector<gint64>* offsets = nullptr) {
    std::vector<HeaderField> out;
    GMimeHeaderList* list = g_mime_object_get_header_list(obj);
    if (!list) return out;
    const int n = g_mime_header_list_get_count(list);
    out.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* name = g_mime_header_get_name(h);
        const char* raw = g_mime_header_get_raw_value(h);
        std::string_view value = raw ? std::string_view(raw) : std::string_view();
        value = strip_leading_space(value);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
        out.push_back({name ? name : "", std::string(value)});
        if (offsets) offsets->push_back(g_mime_header_get_offset(h));
    }
    return out;
}

std::string param_value(const char* v) { return v ? utf8_lossy(v) : std::string(); }

void read_params(GMimeParamList* list, MimeType& t) {
    if (!list) return;
    const int n = g_mime_param_list_length(list);
    for (int i = 0; i < n; ++i) {
        GMimeParam* p = g_mime_param_list_get_parameter_at(list, i);
        const char* name = g_mime_param_get_name(p);
        t.params.emplace_back(lower_ascii(name ? name : ""), param_value(g_mime_param_get_value(p)));
    }
}

// The main value as written decides whether a subtype exists; GMime fills in one.
bool written_with_subtype(const std::vector<HeaderField>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (lower_ascii(h.name) != name) continue;
        const std::string_view v = h.raw_value;
        const auto semi = v.find(';');
        return v.substr(0, semi).find('/') != std::string_view::npos;
    }
    return false;
}

std::optional<MimeType> content_type_of(GMimeObject* obj, const std::vector<HeaderField>& headers) {
    if (header_count(headers, "content-type") == 0) return std::nullopt;
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    if (!ct) return std::nullopt;
    MimeType t;
    const char* type = g_mime_content_type_get_media_type(ct);
    const char* sub = g_mime_content_type_get_media_subtype(ct);
    if (written_with_subtype(headers, "content-type")) {
        t.type = lower_ascii(type ? type : "");
        if (sub && *sub) t.subtype = lower_ascii(sub);
    } else {
        // "Content-Type: image": GMime substitutes a default type; the word as written counts.
        const auto raw = raw_header_text(headers, "content-type").value_or("");
        std::string_view main = std::string_view(raw).substr(0, raw.find(';'));
        while (!main.empty() && (main.front() == ' ' || main.front() == '\t')) main.remove_prefix(1);
        while (!main.empty() && (main.back() == ' ' || main.back() == '\t')) main.remove_suffix(1);
        t.type = lower_ascii(main);
    }
    read_params(g_mime_content_type_get_parameters(ct), t);
    return t;
}

std::optional<MimeType> disposition_of(GMimeObject* obj) {
    GMimeContentDisposition* cd = g_mime_object_get_content_disposition(obj);
    if (!cd) return std::nullopt;
    MimeType t;
    const char* d = g_mime_content_disposition_get_disposition(cd);
    t.type = lower_ascii(d ? d : "");
    read_params(g_mime_content_disposition_get_parameters(cd), t);
    return t;
}

std::string stream_bytes(GMimeStream* mem) {
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    if (!arr || arr->len == 0) return {};
    return std::string(reinterpret_cast<const char*>(arr->data), arr->len);
}

// GMime's own filter chain: for encodings the direct path below leaves alone.
std::string filtered_content(GMimeDataWrapper* wrapper) {
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, mem.get());
    return stream_bytes(mem.get());
}

// Bodies are read in chunks of this size. GMime's decoders carry their state
// from step to step, so the size does not change the bytes.
constexpr std::size_t kChunk = 64 * 1024;

// Base64 in the usual plain form; none when the body leaves that form, for
// GMime's decoder to read it again.
std::optional<std::string> plain_base64_content(GMimeStream* source, std::size_t reserve) {
    std::vector<char> chunk(kChunk);
    std::string out;
    out.reserve(reserve);
    PlainBase64Decoder decoder;
    for (;;) {
        const gssize got = g_mime_stream_read(source, chunk.data(), kChunk);
        if (got <= 0) break;
        if (!decoder.feed(chunk.data(), static_cast<std::size_t>(got), out)) return std::nullopt;
    }
    if (!decoder.finish()) return std::nullopt;
    return out;
}

// Base64, quoted-printable and unencoded bodies are decoded chunk by chunk
// straight into the result, so a large attachment is written once instead of
// through a growing stream and two copies.
std::string decoded_content(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return {};
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
    const bool base64 = encoding == GMIME_CONTENT_ENCODING_BASE64;
    const bool decode = base64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    const bool as_is = encoding == GMIME_CONTENT_ENCODING_DEFAULT || encoding == GMIME_CONTENT_ENCODING_7BIT ||
                       encoding == GMIME_CONTENT_ENCODING_8BIT || encoding == GMIME_CONTENT_ENCODING_BINARY;
    GMimeStream* source = g_mime_data_wrapper_get_stream(wrapper);
    if ((!decode && !as_is) || !source || g_mime_stream_reset(source) == -1) return filtered_content(wrapper);

    const gint64 length = g_mime_stream_length(source);
    // The decoded size at most, plus room for one step's output bound, so
    // the result never moves while it grows.
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    const std::size_t reserve = base64 ? n / 4 * 3 + 3 + kChunk : decode ? n + kChunk : n;
    if (base64) {
        if (auto plain = plain_base64_content(source, reserve)) return std::move(*plain);
        if (g_mime_stream_reset(source) == -1) return filtered_content(wrapper);
    }

    GMimeEncoding state;
    if (decode) g_mime_encoding_init_decode(&state, encoding);
    std::string out;
    out.reserve(reserve);
    std::vector<char> chunk(kChunk);
    std::size_t used = 0;
    for (;;) {
        const gssize got = g_mime_stream_read(source, chunk.data(), kChunk);
        if (got <= 0) break;
        const auto size = static_cast<std::size_t>(got);
        if (!decode) {
            out.append(chunk.data(), size);
            continue;
        }
        out.resize(used + g_mime_encoding_outlen(&state, size));
        used += g_mime_encoding_step(&state, chunk.data(), size, out.data() + used);
        out.resize(used);
    }
    if (decode) {
        // The decoder's held-back state, as GMime's filter flushes it at the end.
        out.resize(used + g_mime_encoding_outlen(&state, 0));
        used += g_mime_encoding_flush(&state, chunk.data(), 0, out.data() + used);
        out.resize(used);
    }
    return out;
}

std::string object_bytes(GMimeObject* obj) {
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(obj, nullptr, mem.get());
    return stream_bytes(mem.get());
}

bool is_inline_disposition(const std::optional<MimeType>& d) { return d && d->type == "inline"; }

ParsedMessage build_message(GMimeMessage* msg);

// Flattens the GMime tree into the parts list, parents before children.
// The depth is bounded by the nesting guard, the walk itself uses a stack.
void collect_parts(GMimeObject* root, ParsedMessage& out) {
    struct Pending {
        GMimeObject* obj;
        std::size_t parent;  // npos for the root
    };
    std::vector<Pending> todo{{root, std::string::npos}};
    while (!todo.empty()) {
        const Pending item = todo.back();
        todo.pop_back();
        const std::size_t index = out.parts.size();
        out.parts.emplace_back();
        if (item.parent != std::string::npos) out.parts[item.parent].children.push_back(index);
        MessagePart& part = out.parts.back();
        part.headers = header_fields(item.obj);
        part.content_type = content_type_of(item.obj, part.headers);
        part.disposition = disposition_of(item.obj);
        if (auto cid = raw_header_text(part.headers, "Content-ID")) part.content_id = std::move(*cid);

        if (GMIME_IS_MULTIPART(item.obj)) {
            part.kind = BodyKind::Multipart;
            GMimeMultipart* mp = GMIME_MULTIPART(item.obj);
            const int n = g_mime_multipart_get_count(mp);
            // Reversed onto the stack: positions come out in document order.
            for (int i = n; i-- > 0;) todo.push_back({g_mime_multipart_get_part(mp, i), index});
        } else if (GMIME_IS_MESSAGE_PART(item.obj)) {
            part.kind = BodyKind::Message;
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(item.obj));
            if (inner) {
                part.content = object_bytes(GMIME_OBJECT(inner));
                part.message = std::make_shared<const ParsedMessage>(build_message(inner));
            }
        } else if (GMIME_IS_PART(item.obj)) {
            std::string bytes = decoded_content(GMIME_PART(item.obj));
            const MimeType* ct = part.content_type ? &*part.content_type : nullptr;
            const bool text = !ct || ct->type == "text";
            if (text) {
                part.kind = ct && ct->subtype == "html" ? BodyKind::Html : BodyKind::Text;
                const std::string* charset = ct ? ct->param("charset") : nullptr;
                part.content = charset ? decode_charset_moved(*charset, std::move(bytes)) : utf8_lossy_moved(std::move(bytes));
            } else {
                part.kind = is_inline_disposition(part.disposition) ? BodyKind::InlineBinary : BodyKind::Binary;
                part.content = std::move(bytes);
            }
        }
    }
}

// GMime keeps a message's Content-* fields on its root part; merged back by
// stream offset they give the message's own fields in written order.
std::vector<HeaderField> message_fields(GMimeMessage* msg, GMimeObject* root) {
    std::vector<gint64> offsets;
    std::vector<HeaderField> fields = header_fields(GMIME_OBJECT(msg), &offsets);
    if (!root) return fields;
    std::vector<gint64> root_offsets;
    std::vector<HeaderField> root_fields = header_fields(root, &root_offsets);
    std::vector<std::size_t> order(fields.size() + root_fields.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto offset_of = [&](std::size_t i) { return i < fields.size() ? offsets[i] : root_offsets[i - fields.size()]; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return offset_of(a) < offset_of(b); });
    std::vector<HeaderField> merged;
    merged.reserve(order.size());
    for (std::size_t i : order)
        merged.push_back(i < fields.size() ? std::move(fields[i]) : std::move(root_fields[i - fields.size()]));
    return merged;
}

ParsedMessage build_message(GMimeMessage* msg) {
    ParsedMessage out;
    GMimeObject* root = g_mime_message_get_mime_part(msg);
    out.headers = message_fields(msg, root);
    if (root) {
        collect_parts(root, out);
    } else {
        // A message without a body part: an empty text part stands in.
        out.parts.emplace_back();
        out.parts.back().kind = BodyKind::Text;
    }
    classify_body_structure(out);
    return out;
}

}  // namespace

namespace {

// A byte array over bytes the caller keeps: GMime reads the message where it
// lies instead of copying it whole into a stream of its own. Neither the
// stream (not its owner) nor the array (freed without its data) frees them,
// and the parser only reads.
struct BorrowedBytes {
    GByteArray* array;
    explicit BorrowedBytes(std::string_view bytes)
        : array(g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(bytes.data())), bytes.size())) {}
    ~BorrowedBytes() { g_byte_array_free(array, FALSE); }
    BorrowedBytes(const BorrowedBytes&) = delete;
    BorrowedBytes& operator=(const BorrowedBytes&) = delete;
};

}  // namespace

std::optional<ParsedMessage> parse_message(std::string_view raw) {
    ensure_gmime();
    const std::optional<std::string> flattened = flatten_deep_nesting(raw);
    const std::string_view bytes = flattened ? std::string_view(*flattened) : raw;
    // Declared first, so it goes after every GMime object reading from it.
    const BorrowedBytes borrowed(bytes);
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(borrowed.array));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPtr<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!msg) return std::nullopt;
    return build_message(msg.get());
}

}  // namespace velta::mail

namespace velta::mail {
namespace {

std::optional<std::string> opt_text(const char* s) {
    if (!s || !*s) return std::nullopt;
    return utf8_lossy(s);
}

// The numeric zone as written: the last "+hhmm" or "-hhmm" word.
std::optional<std::pair<int, bool>> written_zone(std::string_view v) {
    for (std::size_t i = v.size(); i-- > 0;) {
        if ((v[i] != '+' && v[i] != '-') || i + 5 > v.size()) continue;
        bool digits = true;
        for (std::size_t k = 1; k <= 4; ++k) digits = digits && v[i + k] >= '0' && v[i + k] <= '9';
        if (!digits || (i + 5 < v.size() && v[i + 5] >= '0' && v[i + 5] <= '9')) continue;
        const int hh = (v[i + 1] - '0') * 10 + (v[i + 2] - '0');
        const int mm = (v[i + 3] - '0') * 10 + (v[i + 4] - '0');
        const int minutes = hh * 60 + mm;
        return std::make_pair(v[i] == '-' ? -minutes : minutes, v[i] == '-' && minutes == 0);
    }
    return std::nullopt;
}

}  // namespace

AddressList parse_address_list(std::string_view value) {
    ensure_gmime();
    AddressList out;
    const std::string text(value);
    GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
    if (!list) return out;
    const int n = internet_address_list_length(list.get());
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list.get(), i);
        AddressEntry entry;
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            entry.is_group = true;
            entry.group_name = opt_text(internet_address_get_name(a));
            InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
            const int m = members ? internet_address_list_length(members) : 0;
            for (int k = 0; k < m; ++k) {
                InternetAddress* b = internet_address_list_get_address(members, k);
                if (!INTERNET_ADDRESS_IS_MAILBOX(b)) continue;  // groups do not nest
                entry.members.push_back({opt_text(internet_address_get_name(b)),
                                         opt_text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(b)))});
            }
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            entry.members.push_back({opt_text(internet_address_get_name(a)),
                                     opt_text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))});
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<ParsedDate> parse_rfc5322_date(std::string_view value) {
    ensure_gmime();
    const std::string text(value);
    GDateTime* dt = g_mime_utils_header_decode_date(text.c_str());
    if (!dt) return std::nullopt;
    ParsedDate d;
    d.unix_seconds = g_date_time_to_unix(dt);
    d.offset_minutes = static_cast<std::int32_t>(g_date_time_get_utc_offset(dt) / G_TIME_SPAN_MINUTE);
    g_date_time_unref(dt);
    if (auto zone = written_zone(value)) {
        d.offset_minutes = zone->first;
        d.unknown_zone = zone->second;
    }
    return d;
}

}  // namespace velta::mail
