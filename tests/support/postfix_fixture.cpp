#include "support/postfix_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/run_command.h"
#include "support/test_ca.h"

namespace velta::test {

namespace {

constexpr int kPorts = 6;

std::string script() { return std::string(CORVANE_SOURCE_DIR) + "/tools/postfix-peer.sh"; }

std::string slurp(const std::string& path) { return corvane_test::read_file(path); }

std::string make_temp_dir() {
    std::string tmpl = corvane_test::make_peer_dir("postfix");
    // Postfix's daemons reach their queue and data directories as its own user.
    std::filesystem::permissions(tmpl, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    return tmpl;
}

bool port_free(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Postfix listens with SO_REUSEPORT, so a second instance on the same ports
// would start without complaint and share the connections. Test binaries
// running side by side therefore claim a port range with a lock file first.
int claim_ports(std::uint16_t base) {
    // Kept after use: removing a lock file another process may be opening
    // would let two of them hold "the" lock.
    // Fixed, so that every test process claims its ports in the same place.
    std::filesystem::path dir = "/tmp/corvane-postfix-ports";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string path = (dir / (std::to_string(base) + ".lock")).string();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    for (int i = 0; i < kPorts; ++i) {
        if (!port_free(static_cast<std::uint16_t>(base + i))) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Every address DovecotPeer::new_user makes: prefix, counter, "-", pid.
std::string recipient_pattern() { return "[a-z][a-z0-9.]*[0-9]+-[0-9]+@test\\.local"; }

}  // namespace

std::unique_ptr<PostfixPeer> PostfixPeer::start(DovecotPeer& mailstore, PostfixOptions options) {
    std::unique_ptr<PostfixPeer> peer(new PostfixPeer(mailstore));
    const auto& certs = test_certificates();
    static std::mt19937 rng(std::random_device{}());
    // Below the kernel's ephemeral range (32768 and up): a port there can be
    // taken at any moment by another test's outgoing connection, between the
    // check and Postfix's bind ("bind 127.0.0.1 port 37004: Address already
    // in use" in a loaded run).
    std::uniform_int_distribution<int> pick(20000, 32700);
    std::string failures;
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto base = static_cast<std::uint16_t>(pick(rng) / kPorts * kPorts);
        int lock = claim_ports(base);
        if (lock < 0) continue;
        std::string dir = make_temp_dir();
        std::vector<std::string> args = {"bash", script(), "start", dir, std::to_string(base), domain(),
                                         recipient_pattern(), mailstore.auth_socket(), mailstore.lmtp_socket(),
                                         certs.server_cert_file, certs.server_key_file, certs.self_signed_cert_file,
                                         certs.self_signed_key_file, certs.wrong_name_cert_file,
                                         certs.wrong_name_key_file};
        if (options.refusing_domain) args.push_back(refusing_domain());
        auto r = run_command(args);
        if (r.status == 0) {
            peer->dir_ = dir;
            peer->base_ = base;
            peer->port_lock_ = lock;
            return peer;
        }
        failures += r.err + r.out;
        run_command({"bash", script(), "stop", dir});
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        ::close(lock);
        // Another program took a port between the check and the start.
        if (attempt >= 2) break;
    }
    throw std::runtime_error("postfix-peer start failed: " + failures);
}

PostfixPeer& PostfixPeer::shared() {
    static std::unique_ptr<PostfixPeer> peer = start(DovecotPeer::shared());
    return *peer;
}

PostfixPeer& PostfixPeer::shared_refusing() {
    static std::unique_ptr<PostfixPeer> peer = start(DovecotPeer::shared(), PostfixOptions{true});
    return *peer;
}

PostfixPeer::~PostfixPeer() {
    run_command({"bash", script(), "stop", dir_});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (port_lock_ >= 0) ::close(port_lock_);
}

std::string PostfixPeer::ca_pem() const { return test_certificates().ca_pem; }

DovecotUser PostfixPeer::new_user(const std::string& prefix) { return mailstore_.new_user(prefix); }

Account PostfixPeer::account_for(const DovecotUser& user, std::string id) const {
    Account a;
    a.id = std::move(id);
    a.email = user.name;
    a.imap_host = host();
    a.imap_port = mailstore_.imaps_port();
    a.imap_security = Security::Ssl;
    a.smtp_host = host();
    a.smtp_port = submission_port();
    a.smtp_security = Security::Starttls;
    a.allow_invalid_certs = true;
    return a;
}

std::vector<std::uint32_t> PostfixPeer::wait_for_messages(const DovecotUser& user, std::size_t count,
                                                          const std::string& mailbox,
                                                          std::chrono::milliseconds limit) {
    // Postfix hands the mail to LMTP on its own schedule; poll the store.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto uids = mailstore_.search_uids(user, mailbox);
        if (uids.size() >= count || std::chrono::steady_clock::now() >= deadline) return uids;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string PostfixPeer::fetch_raw(const DovecotUser& user, std::uint32_t uid, const std::string& mailbox) {
    std::string out = mailstore_.doveadm(
        {"-f", "pager", "fetch", "-u", user.name, "text", "mailbox", mailbox, "uid", std::to_string(uid)});
    const std::string label = "text:\n";
    if (out.compare(0, label.size(), label) == 0) out.erase(0, label.size());
    return out;
}

std::string PostfixPeer::maillog() const { return slurp(dir_ + "/maillog"); }

}  // namespace velta::test
