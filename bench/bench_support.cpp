/*
 * Implements the helpers that prepare a benchmark's surroundings: temporary folders, memory
 * figures, shell commands and a private Dovecot. The server's constructor creates a folder, runs
 * the peer script and reads back the settings the script wrote, and the other members work from
 * those settings. Check ok() first, since a failed start is reported through error and leaves them
 * incomplete. For mail files the order is add_user, maildir, writing, then give_to_server.
 */
#include "bench_support.h"

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "mail/tls/pin_store.h"
#include "mail/tls/trust_anchors.h"

namespace fs = std::filesystem;

namespace velta::bench {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so path can only be taken from tmpl afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ec);
}

// The key must include its colon: stol then skips the blanks and stops at the unit, so "VmHWM:
// 5120 kB" gives 5120. An absent field gives 0.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k(key);
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return std::stol(line.substr(k.size()));
    return 0;
}

void reset_peak() {
    // Freed heap still resident would let the next run grow unseen.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The parentheses make the redirection cover the whole command, even one made of several joined
// parts.
bool run_quiet(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

std::string tools_script(const char* name) { return std::string(CORVANE_BENCH_SOURCE_DIR) + "/tools/" + name; }

BenchDovecot::BenchDovecot() {
    if (!run_quiet("command -v dovecot")) {
        error = "dovecot is not installed";
        return;
    }
    // Under /tmp whatever TMPDIR says: the daemon's socket paths are short.
    char tmpl[] = "/tmp/corvane-bench-dovecot-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error = "mkdtemp failed";
        return;
    }
    dir = tmpl;
    // mkdtemp makes the folder private to its owner; server processes running as other users need
    // to read and enter it.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    if (!run_quiet("bash " + tools_script("dovecot-peer.sh") + " start " + dir.string())) {
        error = "dovecot did not start";
        return;
    }
    std::ifstream in(dir / "peer.env");
    std::string line;
    // Splits at the first equals sign, so a value may contain more of them; lines without one are
    // skipped.
    while (std::getline(in, line))
        if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    if (!env.count("IMAPS_PORT")) {
        error = "dovecot wrote no ports";
        return;
    }
    std::ifstream ca(env.at("CA_CERT"));
    ca_pem.assign(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>());
}

Account BenchDovecot::imaps_account(std::string id, std::string user) const {
    Account a;
    a.id = std::move(id);
    a.email = std::move(user);
    a.imap_host = "localhost";
    a.imap_port = port("IMAPS_PORT");
    a.imap_security = Security::Ssl;
    a.created_at = 1;
    return a;
}

BenchDovecot::~BenchDovecot() {
    // dir is set only once the folder exists, so an empty one means there is nothing to stop or
    // remove. After a failed start the stop script still runs, before its folder goes.
    if (dir.empty()) return;
    run_quiet("bash " + tools_script("dovecot-peer.sh") + " stop " + dir.string());
    std::error_code ec;
    fs::remove_all(dir, ec);
}

bool BenchDovecot::add_user(const std::string& user, const std::string& password) const {
    return run_quiet("bash " + tools_script("dovecot-peer.sh") + " add-user " + dir.string() + " " + user + " " +
                     password);
}

fs::path BenchDovecot::maildir(const std::string& user) const {
    fs::path m = fs::path(env.at("MAIL_DIR")) / user / "Maildir";
    for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(m / sub);
    return m;
}

bool BenchDovecot::give_to_server(const std::string& user) const {
    const fs::path mail = env.at("MAIL_DIR");
    // Copies owner and group from the mail root, so the server's user need not be known here.
    return run_quiet("chown -R --reference=" + mail.string() + " " + (mail / user).string());
}

tls::ConnectionContext loopback_tls_context(const std::string& ca_pem) {
    tls::ConnectionContext ctx;
    ctx.anchors = *tls::TrustAnchors::from_pem(ca_pem);
    // Every call makes a fresh pin store, so contexts share no pins.
    ctx.pins = std::make_shared<tls::MemoryPinStore>();
    return ctx;
}

}  // namespace velta::bench
