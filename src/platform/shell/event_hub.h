#pragma once
// Events pushed to the page and to listeners inside the back end. Thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velta::platform {

// Letters and digits of any script, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

class EventHub {
public:
    // Delivers a finished script to the page (the shell runs it on the main thread).
    using ScriptSink = std::function<void(std::string script)>;
    using BackendListener = std::function<void(std::string_view event, std::string_view payload_json)>;

    explicit EventHub(ScriptSink sink) : sink_(std::move(sink)) {}

    // A page listener: `handler_id` is the page's callback id. Answers the event id.
    std::uint64_t listen(std::string event, std::uint64_t handler_id);
    void unlisten(std::string_view event, std::uint64_t event_id);
    std::uint64_t listen_backend(std::string event, BackendListener listener);
    // A new document replaced the page: its listeners are gone with it.
    void forget_page_listeners();

    // Sends the event to every page listener of that name, then to the back
    // end's listeners. Fails only for an illegal name; never waits for the page.
    Result<Unit> emit(std::string_view event, std::string_view payload_json);

    // The script that hands one event to the page's listeners.
    static std::string delivery_script(std::string_view event,
                                       const std::vector<std::pair<std::uint64_t, std::uint64_t>>& listeners,
                                       std::string_view payload_json);

private:
    struct PageListener {
        std::uint64_t event_id;
        std::uint64_t handler_id;
    };
    ScriptSink sink_;
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::vector<PageListener>, std::less<>> page_;
    std::map<std::string, std::vector<std::pair<std::uint64_t, BackendListener>>, std::less<>> backend_;
};

}  // namespace velta::platform
