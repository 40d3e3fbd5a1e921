#pragma once
// The maker's update server as the update plugin meets it, on plain HTTP
// at 127.0.0.1: a release manifest per channel under
// "/v1/{project}/{channel}/update/…" (204 when none is set), the endpoint
// list "/v1/{project}/endpoints", device registration
// "/api/v1/projects/{project}/channels/{channel}/devices", and any file
// (artefacts, zstd copies, patches, the repository key "/apt/tarnwick.gpg")
// by exact path. Any path can be given a scripted reply
// (oversize, stalled, corrupt), every time or once.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.h"

namespace velta::test {

class FakeUpdateServer {
public:
    explicit FakeUpdateServer(std::string project = "corvane");

    std::string origin() const { return server_.base_url(); }
    std::string endpoint() const { return origin() + "/v1"; }

    // The manifest JSON answered for `channel`; empty: 204.
    void manifest(const std::string& channel, std::string json);
    void file(const std::string& path, std::string bytes);
    // The APT repository's signing key, the one file the service serves
    // beside the repository under "/apt".
    void repository_key(std::string bytes) { file(kRepositoryKeyPath, std::move(bytes)); }
    static constexpr const char* kRepositoryKeyPath = "/apt/tarnwick.gpg";
    void reply(const std::string& path, FakeReply r);
    void misbehave_once(const std::string& path, FakeReply r);
    void devices_reply(FakeReply r);

    std::vector<SeenRequest> requests() const { return server_.requests(); }
    // The requests whose path (without query) starts with `prefix`.
    std::vector<SeenRequest> requests_to(const std::string& prefix) const;

private:
    FakeReply handle(const SeenRequest& r);

    std::string project_;
    mutable std::mutex mu_;
    std::map<std::string, std::string> manifests_;
    std::map<std::string, FakeReply> replies_;
    std::map<std::string, FakeReply> once_;
    FakeReply devices_;
    FakeHttpServer server_;
};

}  // namespace velta::test
