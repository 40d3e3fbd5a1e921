#include "test_app/test_commands.h"

#include <unistd.h>

#include <boost/asio/post.hpp>

#include "json/parse.h"
#include "json/writer.h"

namespace velta::app {

bool handle_test_command(AppHandle& app, platform::Invocation& call) {
    const std::string& name = call.request.name;
    if (name != "test_ping" && name != "test_echo" && name != "test_emit" && name != "test_pid") return false;
    asio::post(app.executor(), [&app, name, args = call.request.args_json,
                                resolver = std::move(call.resolver)]() mutable {
        if (name == "test_ping") {
            resolver.resolve("\"pong\"");
        } else if (name == "test_echo") {
            resolver.resolve(args);
        } else if (name == "test_pid") {
            resolver.resolve(std::to_string(::getpid()));
        } else {
            auto parsed = json::parse(args);
            if (!parsed.ok()) {
                resolver.reject(parsed.error().text());
                return;
            }
            const json::Object* o = parsed->if_object();
            const json::Value* event = o ? o->find("event") : nullptr;
            const json::Value* payload = o ? o->find("payload") : nullptr;
            const std::string* event_name = event ? event->if_string() : nullptr;
            auto sent = app.emit(event_name ? *event_name : "", payload ? json::to_text(*payload) : "null");
            sent.ok() ? resolver.resolve("null") : resolver.reject(sent.error().text());
        }
    });
    return true;
}

}  // namespace velta::app
