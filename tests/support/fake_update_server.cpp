/*
 * Answers HTTP requests from tables that a test can fill in while the server runs. The HTTP server
 * passes a request to handle(), which tries one-time replies, lasting replies, device registration
 * and channel manifests in that order and ends in a 404. The setters and handle() share one mutex,
 * so a change takes effect from the next request handled.
 */
#include "support/fake_update_server.h"

namespace velta::test {

namespace {

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

// The server is declared last in the class, so the tables and the mutex exist before it can call
// handle() and outlive it on destruction.
FakeUpdateServer::FakeUpdateServer(std::string project)
    : project_(std::move(project)),
      devices_{200, {{"Content-Type", "application/json"}}, "{\"token\":\"device-token\"}"},
      server_([this](const SeenRequest& r) { return handle(r); }) {}

void FakeUpdateServer::manifest(const std::string& channel, std::string json) {
    std::lock_guard lock(mu_);
    manifests_[channel] = std::move(json);
}

void FakeUpdateServer::file(const std::string& path, std::string bytes) {
    reply(path, FakeReply{200, {{"Content-Type", "application/octet-stream"}}, std::move(bytes)});
}

void FakeUpdateServer::reply(const std::string& path, FakeReply r) {
    std::lock_guard lock(mu_);
    replies_[path] = std::move(r);
}

void FakeUpdateServer::misbehave_once(const std::string& path, FakeReply r) {
    std::lock_guard lock(mu_);
    once_[path] = std::move(r);
}

void FakeUpdateServer::devices_reply(FakeReply r) {
    std::lock_guard lock(mu_);
    devices_ = std::move(r);
}

std::vector<SeenRequest> FakeUpdateServer::requests_to(const std::string& prefix) const {
    std::vector<SeenRequest> out;
    for (auto& r : server_.requests())
        if (path_of(r.target).rfind(prefix, 0) == 0) out.push_back(r);
    return out;
}

FakeReply FakeUpdateServer::handle(const SeenRequest& r) {
    const std::string path = path_of(r.target);
    std::lock_guard lock(mu_);
    // The entry is erased as it is used, so a second request for the path falls through to the
    // lasting replies.
    if (auto it = once_.find(path); it != once_.end()) {
        FakeReply once = std::move(it->second);
        once_.erase(it);
        return once;
    }
    if (auto it = replies_.find(path); it != replies_.end()) return it->second;
    const std::string devices_prefix = "/api/v1/projects/" + project_ + "/channels/";
    // The size test keeps size() - 8 from wrapping below zero; "/devices" is 8 characters long.
    if (r.method == "POST" && path.rfind(devices_prefix, 0) == 0 && path.size() > 8 &&
        path.compare(path.size() - 8, 8, "/devices") == 0)
        return devices_;
    const std::string manifest_prefix = "/v1/" + project_ + "/";
    if (path.rfind(manifest_prefix, 0) == 0) {
        const auto rest = path.substr(manifest_prefix.size());
        const auto slash = rest.find('/');
        // For "/v1/corvane/stable/update/x" the rest is "stable/update/x", the slash is at 6 and
        // the channel is "stable".
        if (slash != std::string::npos && rest.compare(slash, 8, "/update/") == 0) {
            auto it = manifests_.find(rest.substr(0, slash));
            if (it == manifests_.end() || it->second.empty()) return FakeReply{204, {}, {}, {}, "No Content"};
            return FakeReply{200, {{"Content-Type", "application/json"}}, it->second};
        }
    }
    return FakeReply{404, {}, "not found", {}, "Not Found"};
}

}  // namespace velta::test
