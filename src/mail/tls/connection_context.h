#pragma once
// What every mail connection is made with: the clock its time limits run
// on, the name lookup, the trust anchors and the certificate pins. The application state
// provides one; tests pass their own (manual clock, their CA, memory pins).

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/clock.h"
#include "mail/tls/pin_store.h"
#include "net/name_lookup.h"
#include "mail/tls/refused_certificates.h"
#include "mail/tls/trust_anchors.h"

namespace velta::tls {

struct ConnectionContext {
    Clock* clock = &system_clock();
    std::shared_ptr<const TrustAnchors> anchors = TrustAnchors::builtin();
    // None: nothing is pinned (certificates without a trusted chain still
    // pass for accounts that allow them, as in a connection test).
    std::shared_ptr<PinStore> pins;
    // Where a server name is really reached; none: the name itself. Tests
    // map a provider's fixed host name to a loopback server with it.
    std::function<std::pair<std::string, std::uint16_t>(const std::string& host, std::uint16_t port)> endpoint;
    // None: a refused certificate is only an error. A connection test keeps
    // it to show the person what they would be accepting.
    std::shared_ptr<RefusedCertificates> refused;
    // How server names are looked up (tests: names that never answer).
    net::NameLookup lookup;
};

}  // namespace velta::tls
