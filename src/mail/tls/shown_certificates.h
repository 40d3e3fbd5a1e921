#pragma once
// The certificates the last connection test of each server answered: what a
// person saw beside the offer to accept them. The accept's test, under the
// allowance, trusts only these, so a certificate that replaced the shown one
// between the panel and the click is refused rather than sent the password.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velta::tls {

struct ShownServer {
    std::string host;
    std::uint16_t port = 0;
    bool operator<(const ShownServer& o) const { return std::tie(host, port) < std::tie(o.host, o.port); }
};

class ShownCertificates {
public:
    // One test's answer: the servers it tried and, per server, the key of the
    // certificate it showed (as pins hold it); a server it showed nothing of
    // keeps the key shown before. A test that showed none leaves its servers
    // to the plain allowance the next time.
    void record(const std::vector<ShownServer>& tested, const std::vector<std::pair<ShownServer, std::string>>& shown);

    // None: the server's last test showed no certificate, the allowance is
    // the person's own choice. Else the key shown for it, empty when its
    // test showed other servers' certificates but none of its own.
    std::optional<std::string> trusted_for(const ShownServer& server) const;

private:
    mutable std::mutex mu_;
    std::map<ShownServer, std::string> shown_;
};

}  // namespace velta::tls
