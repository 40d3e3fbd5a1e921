#include "platform/shell/invocation.h"

#include "platform/shell/json_text.h"

namespace velta::platform {

void Resolver::resolve(std::string json_text) {
    if (auto sink = std::move(sink_)) sink->deliver(true, std::move(json_text));
}

void Resolver::reject(std::string_view message) { reject_json(json_quote(message)); }

void Resolver::reject_json(std::string json_value) {
    if (auto sink = std::move(sink_)) sink->deliver(false, std::move(json_value));
}

}  // namespace velta::platform
