/*
 * Measures a parsed message by decoding it into memory streams and adding up the lengths. The
 * public function starts a counter at zero; decode_message adds subject and sender and walks the
 * parts with decode_leaf, which calls decode_message again for an enclosed message. All levels add
 * to the same counter, handed through GMime's untyped data pointer.
 */
#include "gmime_decode.h"

#include <cstring>

namespace velta::bench {
namespace {

void decode_message(GMimeMessage* msg, std::size_t& bytes);

void decode_leaf(GMimeObject*, GMimeObject* part, gpointer data);

void decode_message(GMimeMessage* msg, std::size_t& bytes) {
    if (const char* subject = g_mime_message_get_subject(msg)) bytes += std::strlen(subject);
    if (InternetAddressList* from = g_mime_message_get_from(msg)) {
        char* text = internet_address_list_to_string(from, nullptr, FALSE);
        if (text) bytes += std::strlen(text);
        g_free(text);
    }
    g_mime_message_foreach(msg, decode_leaf, &bytes);
}

void decode_leaf(GMimeObject*, GMimeObject* part, gpointer data) {
    auto& bytes = *static_cast<std::size_t*>(data);
    if (GMIME_IS_MESSAGE_PART(part)) {
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part))) decode_message(inner, bytes);
        return;
    }
    if (!GMIME_IS_PART(part)) return;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (!content) return;
    GMimeStream* out = g_mime_stream_mem_new();
    GMimeStream* sink = out;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const bool text = type && g_mime_content_type_is_type(type, "text", "*");
    if (text) {
        const char* charset = g_mime_content_type_get_parameter(type, "charset");
        sink = g_mime_stream_filter_new(out);
        GMimeFilter* convert = g_mime_filter_charset_new(charset ? charset : "us-ascii", "UTF-8");
        // Without a converter for the charset, the text passes through the filter stream unchanged
        // and is still counted.
        if (convert) {
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(sink), convert);
            g_object_unref(convert);
        }
    }
    g_mime_data_wrapper_write_to_stream(content, sink);
    // The flush pushes out what the converter still holds; the length is then read from the memory
    // stream, behind the conversion.
    g_mime_stream_flush(sink);
    bytes += g_mime_stream_length(out);
    if (sink != out) g_object_unref(sink);
    g_object_unref(out);
}

}  // namespace

std::size_t gmime_decode_message(GMimeMessage* msg) {
    std::size_t bytes = 0;
    decode_message(msg, bytes);
    return bytes;
}

}  // namespace velta::bench
