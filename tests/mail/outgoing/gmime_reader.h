/*
 * Parses raw mail with GMime and hands headers and part contents back as plain strings for tests
 * to compare. gmime_parse returns the owner of the parsed tree, while the other two functions take
 * pointers into that tree, so the owner must outlive those calls. Their results are copies made
 * before the GLib memory is released, and stay valid afterwards.
 */
#pragma once
// GMime as an independent reader of what our writer wrote.

#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <vector>

namespace velta::test {

// GMime objects are reference counted, so the smart pointer has to drop a reference instead of
// calling delete.
struct GObjectUnref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
using MessagePtr = std::unique_ptr<GMimeMessage, GObjectUnref>;

inline MessagePtr gmime_parse(const std::string& raw) {
    // A static local runs the library setup once, on the first call; the comma expression supplies
    // a value because g_mime_init returns none.
    static bool inited = (g_mime_init(), true);
    (void)inited;
    // The stream takes a copy of the buffer, so raw need not outlive the message.
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return MessagePtr(msg);
}

inline std::string gmime_header(GMimeObject* obj, const char* name) {
    const char* v = g_mime_object_get_header(obj, name);
    // Keeps a missing header apart from one that is present but empty.
    if (!v) return "<absent>";
    char* decoded = g_mime_utils_header_decode_text(nullptr, v);
    std::string out = decoded ? decoded : "";
    g_free(decoded);
    return out;
}

// The decoded content of a leaf part.
inline std::string gmime_part_bytes(GMimeObject* obj) {
    // A message/rfc822 part is not a GMimePart in GMime and has no content wrapper, so the inner
    // message is written out as text instead.
    if (GMIME_IS_MESSAGE_PART(obj)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        char* s = g_mime_object_to_string(GMIME_OBJECT(inner), nullptr);
        std::string out = s ? s : "";
        g_free(s);
        return out;
    }
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
    GMimeStream* mem = g_mime_stream_mem_new();
    // Writing through the wrapper undoes the transfer encoding.
    g_mime_data_wrapper_write_to_stream(content, mem);
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    // The byte array belongs to the stream, so it is copied before the unref.
    std::string out(reinterpret_cast<const char*>(arr->data), arr->len);
    g_object_unref(mem);
    return out;
}

}  // namespace velta::test
