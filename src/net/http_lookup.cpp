#include "net/http_lookup.h"

namespace velta::net {

namespace {

// The lookup held by the task itself: the task may outlive the function that made it.
Task<HostAnswer> look_up_held(NameLookup lookup, std::string host) {
    co_return co_await look_up(lookup, std::move(host));
}

}  // namespace

http::HostLookup http_lookup(LookupLane lane, HostResolver resolver) {
    return http_lookup(lane, NameLookup{std::move(resolver), std::nullopt, lane});
}

http::HostLookup http_lookup(LookupLane lane, NameLookup lookup) {
    lookup.lane = lane;
    return [lookup = std::move(lookup)](std::string host) { return look_up_held(lookup, std::move(host)); };
}

}  // namespace velta::net
