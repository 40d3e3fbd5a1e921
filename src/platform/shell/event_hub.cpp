#include "platform/shell/event_hub.h"

#include <glib.h>

#include <algorithm>

#include "platform/shell/json_text.h"

namespace velta::platform {

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    const char* p = name.data();
    const char* end = p + name.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
        if (!(g_unichar_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
        p = g_utf8_next_char(p);
    }
    return true;
}

std::uint64_t EventHub::listen(std::string event, std::uint64_t handler_id) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    page_[std::move(event)].push_back({id, handler_id});
    return id;
}

void EventHub::unlisten(std::string_view event, std::uint64_t event_id) {
    std::lock_guard lock(mutex_);
    auto it = page_.find(event);
    if (it == page_.end()) return;
    auto& v = it->second;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const PageListener& l) { return l.event_id == event_id; }), v.end());
    if (v.empty()) page_.erase(it);
}

void EventHub::forget_page_listeners() {
    std::lock_guard lock(mutex_);
    page_.clear();
}

std::uint64_t EventHub::listen_backend(std::string event, BackendListener listener) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    backend_[std::move(event)].emplace_back(id, std::move(listener));
    return id;
}

std::string EventHub::delivery_script(std::string_view event,
                                      const std::vector<std::pair<std::uint64_t, std::uint64_t>>& listeners,
                                      std::string_view payload_json) {
    std::string ids = "[";
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (i) ids += ',';
        ids += "[" + std::to_string(listeners[i].first) + "," + std::to_string(listeners[i].second) + "]";
    }
    ids += "]";
    // The payload travels as a string and is parsed by the page, so a malformed
    // payload can never become script.
    return "window.__CORVANE_SHELL_EVENTS__&&window.__CORVANE_SHELL_EVENTS__.deliver(" + json_quote(event) + "," +
           ids + "," + json_quote(payload_json) + ");";
}

Result<Unit> EventHub::emit(std::string_view event, std::string_view payload_json) {
    if (!is_valid_event_name(event)) return AppError::invalid("illegal event name: " + std::string(event));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> listeners;
    std::vector<BackendListener> backend;
    {
        std::lock_guard lock(mutex_);
        if (auto it = page_.find(event); it != page_.end())
            for (const auto& l : it->second) listeners.emplace_back(l.event_id, l.handler_id);
        if (auto it = backend_.find(event); it != backend_.end())
            for (const auto& [_, fn] : it->second) backend.push_back(fn);
    }
    if (!listeners.empty()) sink_(delivery_script(event, listeners, payload_json));
    for (const auto& fn : backend) fn(event, payload_json);
    return ok();
}

}  // namespace velta::platform
