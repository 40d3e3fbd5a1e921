#pragma once
// The device-link object of the account service on the stand-in, with the
// account-key rule of the directory's key publication and the emptying of
// the sync store:
//   POST /v1/link (session), POST /v1/link/resolve, POST /v1/link/{id}/join,
//   GET and DELETE /v1/link/{id} (session), POST /v1/link/{id}/deliver
//   (session), GET /v1/link/{id}/result ("x-link-secret"),
//   POST /v1/keys (identity token), DELETE /v1/sync (session).
// Tests script the misbehaviour here; the stand-in records the requests.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records/directory.h"
#include "support/fake_maker_services.h"

namespace velta::test {

struct FakeDeviceLink {
    std::string account_id;
    std::string code;
    std::string expires_at;
    std::string status = "waiting";  // "joined", "delivered"
    std::optional<EphPub> eph_pub;   // as joined
    std::optional<EphPub> shown_eph_pub;  // served by GET instead, when set (a swap)
    std::string join_secret;
    std::optional<Envelope> sealed;
};

struct DeviceLinkScript {
    std::string expires_at = "2026-12-19T10:10:00Z";
    // Resolve answers 429 from this many tries on (counted over all codes).
    std::optional<int> resolve_limit;
    int resolve_tries = 0;
    // The next results leave these out.
    int results_without_session_token = 0;
    int results_without_sealed = 0;
    std::string retired_at = "2026-12-19T09:30:00Z";  // given to a replaced account key
    int sync_store_deletes = 0;
    std::optional<int> sync_delete_status;  // the DELETE /v1/sync answer's status; none: 200
    std::map<std::string, FakeDeviceLink> links;  // by id
    int links_created = 0;
    int sessions_issued = 0;
};

class FakeDeviceLinkRoutes {
public:
    explicit FakeDeviceLinkRoutes(FakeMakerServices& services);

    template <class F>
    auto script(F&& f) {
        std::lock_guard lock(state_->mu);
        return f(state_->script);
    }

private:
    struct State {
        std::mutex mu;
        DeviceLinkScript script;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velta::test
