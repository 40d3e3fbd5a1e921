/*
 * Reduces an event to what may be sent, or returns nothing when the diagnostics switch is off or
 * the event is not an object. scrub_event edits its own event in place: it removes or empties
 * whole top-level members, keeps three named contexts, then goes through stack frames, exceptions
 * and debug images. Exception texts are replaced by fixed categories, and paths go through
 * redact_text. The helpers check the type of a member before they enter it, because the event's
 * shape is not validated beforehand.
 */
#include "diagnostics/scrub.h"

#include <array>
#include <utility>

#include "diagnostics/diagnostics_switch.h"
#include "diagnostics/redaction.h"

namespace velta::diagnostics {

namespace {

using json::Array;
using json::Object;
using json::Value;

// Tried in order against the start of the text, and before the phrases below: "database: index out
// of bounds" gives "error:db".
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kErrorPrefixes = {{
    {"I/O:", "error:io"},
    {"database:", "error:db"},
    {"keyring:", "error:keyring"},
    {"secret store:", "error:secret"},
    {"IMAP:", "error:imap"},
    {"SMTP:", "error:smtp"},
    {"POP3:", "error:pop3"},
    {"TLS:", "error:tls"},
    {"parse:", "error:parse"},
    {"not found:", "error:not_found"},
    {"invalid:", "error:invalid"},
}};

// Searched anywhere in the text, and the first hit wins, so the order decides when a text contains
// two phrases of different categories.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kPanicPhrases = {{
    {"is not a char boundary", "panic:str_boundary"},
    {"byte index", "panic:str_boundary"},
    {"index out of bounds", "panic:index_out_of_bounds"},
    {"on a `None` value", "panic:unwrap_none"},
    {"on an `Err` value", "panic:unwrap_err"},
    {"attempt to ", "panic:arithmetic"},
    {"already borrowed", "panic:borrow"},
    {"poison", "panic:lock"},
}};

constexpr std::array<std::string_view, 8> kRemovedMembers = {
    "user", "request", "server_name", "logentry", "message", "logger", "transaction", "template"};
// Top-level members named neither here nor in the list above stay in the event, so a new one that
// may hold user data has to be added to one of the two.
constexpr std::array<std::string_view, 4> kEmptiedMembers = {"breadcrumbs", "threads", "tags",
                                                             "extra"};

// The same kind of container, empty; a {"values": [...]} wrapper keeps its shape.
void empty_member(Object& o, std::string_view key) {
    Value* v = o.find(key);
    if (!v) return;
    if (Object* inner = v->if_object()) {
        if (Value* values = inner->find("values"); values && values->is_array()) {
            *v = Value(Object{{"values", Value(Array{})}});
        } else {
            *v = Value(Object{});
        }
    } else if (v->is_array()) {
        *v = Value(Array{});
    } else {
        // A string, a number or another plain value has no empty container form, so the member
        // itself goes.
        o.erase(key);
    }
}

void redact_member(Object& o, std::string_view key) {
    if (Value* v = o.find(key); v && v->is_string()) v->as_string() = redact_text(v->as_string());
}

// Takes the result of find directly, so null is allowed. Addresses and function names stay as they
// are, since symbolication needs them.
void scrub_frames(Value* stacktrace) {
    if (!stacktrace || !stacktrace->is_object()) return;
    Value* frames = stacktrace->as_object().find("frames");
    if (!frames || !frames->is_array()) return;
    for (Value& f : frames->as_array()) {
        Object* frame = f.if_object();
        if (!frame) continue;
        // Module paths name the install folder, which may sit in the user's home.
        for (std::string_view key : {"filename", "abs_path", "package", "module"}) redact_member(*frame, key);
        frame->erase("vars");
        frame->erase("context_line");
        // Emptied only when present, so that no member is added to the frame.
        if (frame->contains("pre_context")) (*frame)["pre_context"] = Value(Array{});
        if (frame->contains("post_context")) (*frame)["post_context"] = Value(Array{});
    }
}

void scrub_debug_images(Object& event) {
    Value* meta = event.find("debug_meta");
    if (!meta || !meta->is_object()) return;
    Value* images = meta->as_object().find("images");
    if (!images || !images->is_array()) return;
    for (Value& i : images->as_array()) {
        if (Object* image = i.if_object()) {
            for (std::string_view key : {"code_file", "debug_file", "name"}) redact_member(*image, key);
        }
    }
}

void scrub_exception(Object& e) {
    const Value* value = e.find("value");
    std::string_view text = value && value->is_string() ? std::string_view(value->as_string()) : "";
    // Written even when the value is missing or not a string: the text is then empty and the
    // category is "error".
    e["value"] = Value(exception_category(text));

    const Value* type = e.find("type");
    e["type"] = Value(scrubbed_exception_type(type && type->is_string() ? type->as_string() : ""));

    if (Value* mechanism = e.find("mechanism"); mechanism && mechanism->is_object()) {
        Object& m = mechanism->as_object();
        m.erase("description");
        m.erase("help_link");
        if (m.contains("data")) m["data"] = Value(Object{});
    }
    scrub_frames(e.find("stacktrace"));
    scrub_frames(e.find("raw_stacktrace"));
}

// Accepts a bare array as well as a {"values": [...]} wrapper. The pointer leads into event, so it
// is valid only while that member is not replaced.
Array* exception_list(Object& event) {
    Value* v = event.find("exception");
    if (!v) return nullptr;
    if (v->is_array()) return &v->as_array();
    if (Object* o = v->if_object()) {
        if (Value* values = o->find("values"); values && values->is_array()) return &values->as_array();
    }
    return nullptr;
}

bool is_type_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == ':' || c == '_';
}

}  // namespace

std::string exception_category(std::string_view value) {
    for (auto [prefix, category] : kErrorPrefixes)
        if (value.starts_with(prefix)) return std::string(category);
    for (auto [phrase, category] : kPanicPhrases)
        if (value.find(phrase) != std::string_view::npos) return std::string(category);
    return "error";
}

std::string scrubbed_exception_type(std::string_view type) {
    // "std::runtime_error" passes; a template name with "<", a name over 64 characters or one that
    // starts with a digit becomes "Error".
    bool ok = !type.empty() && type.size() <= 64;
    for (char c : type) ok = ok && is_type_char(c);
    if (ok) {
        // front() needs a non-empty type, which ok has already established.
        char first = type.front();
        ok = first == '_' || (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    }
    return ok ? std::string(type) : std::string("Error");
}

std::optional<Value> scrub_event(Value event) {
    if (!diagnostics_enabled()) return std::nullopt;
    Object* e = event.if_object();
    if (!e) return std::nullopt;

    for (std::string_view key : kRemovedMembers) e->erase(key);
    for (std::string_view key : kEmptiedMembers) empty_member(*e, key);

    if (Value* contexts = e->find("contexts"); contexts && contexts->is_object()) {
        // This lists what stays, unlike the member lists above: a context with another name is
        // dropped without having to be named anywhere.
        Object kept;
        for (auto& [name, context] : contexts->as_object()) {
            if (name == "os" || name == "runtime" || name == kLanguageRuntimeContext)
                kept.insert_or_assign(name, std::move(context));
        }
        *contexts = Value(std::move(kept));
    }

    scrub_frames(e->find("stacktrace"));
    if (Array* exceptions = exception_list(*e)) {
        for (Value& x : *exceptions)
            if (Object* o = x.if_object()) scrub_exception(*o);
    }
    scrub_debug_images(*e);
    // e points into event, so all the edits are in the returned value.
    return event;
}

}  // namespace velta::diagnostics
