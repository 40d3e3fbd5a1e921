/*
 * Runs a private Dovecot server for tests by calling a shell script and the doveadm command, then
 * offers ways to add users, store or deliver mail and read back the server's state. A start first
 * creates the token issuer, then launches the server with its URL and loads the environment file
 * the script leaves in the peer's directory. The later operations that need a path or a port take
 * it from that loaded map, so they depend on a finished start. The first successful start also
 * lends its certificates to later peers in the process. Commands that must succeed throw on a
 * non-zero exit status, while clean-up ignores it.
 */
#include "support/dovecot_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"
#include "support/run_command.h"

namespace velta::test {

namespace {

std::string script() { return std::string(CORVANE_SOURCE_DIR) + "/tools/dovecot-peer.sh"; }

// A file that cannot be opened reads as an empty string, so a missing one raises no error here.
std::string slurp(const std::string& path) { return corvane_test::read_file(path); }

std::string make_temp_dir() { return corvane_test::make_peer_dir("dovecot"); }

// The first run's certificates, shared by every instance of this process.
std::string& cert_owner() {
    // A function-local static is built on first use. start() reaches it before shared() has
    // finished building its own static peer, so at process exit the string is destroyed after that
    // peer, whose destructor still compares against it.
    static std::string dir;
    return dir;
}

void check(const CommandResult& r, const std::string& what) {
    if (r.status != 0) throw std::runtime_error(what + " failed: " + r.err + r.out);
}

}  // namespace

std::unique_ptr<DovecotPeer> DovecotPeer::start(DovecotOptions options) {
    std::unique_ptr<DovecotPeer> peer(new DovecotPeer());
    // Created once, ahead of the loop, so every attempt hands the script the same URL. As a member
    // it is destroyed only after the destructor body has run the stop command.
    peer->introspection_ = std::make_unique<FakeOAuthIssuer>();
    // The script picks free ports and releases them before Dovecot binds; a
    // test process starting beside it may take one in between. Such a start
    // is stopped and tried again on new ports in a new directory.
    for (int attempt = 1;; ++attempt) {
        // Stored before the script runs: if check() throws below, destroying the half-built peer
        // stops whatever came up and deletes this directory.
        peer->dir_ = make_temp_dir();
        std::vector<std::string> argv = {"bash", script(), "start", peer->dir_, "--introspection-url",
                                         peer->introspection_->url(), "--leaf", options.leaf};
        std::string capability = options.capability;
        // An explicit capability string takes precedence over uidplus. The built-in list, which
        // leaves out UIDPLUS, serves only when none was given and uidplus is off; otherwise no
        // option is passed and the script decides.
        if (capability.empty() && !options.uidplus)
            capability = "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT THREAD=REFERENCES MULTIAPPEND "
                         "UNSELECT CHILDREN NAMESPACE LIST-EXTENDED CONDSTORE ESEARCH SEARCHRES LIST-STATUS "
                         "BINARY MOVE LITERAL+ SPECIAL-USE";
        if (!capability.empty()) {
            argv.push_back("--capability");
            argv.push_back(capability);
        }
        if (options.rawlog) argv.push_back("--rawlog");
        if (!options.archive) argv.push_back("--no-archive");
        for (const auto& [name, use] : options.special_use) {
            argv.push_back("--special-use");
            argv.push_back(name + "=" + use);
        }
        if (options.username_attribute != "username") {
            argv.push_back("--username-attribute");
            argv.push_back(options.username_attribute);
        }
        if (!cert_owner().empty()) {
            argv.push_back("--certs");
            argv.push_back(cert_owner());
        }
        auto started = run_command(argv);
        const bool port_taken = (started.err + started.out).find("Address already in use") != std::string::npos;
        // Only a port clash is worth another try. Success passes check(), any other failure throws
        // at once, and a clash on attempt 5 throws too, so the loop cannot run for ever.
        if (started.status == 0 || !port_taken || attempt == 5) {
            check(started, "dovecot-peer start");
            break;
        }
        (void)run_command({"bash", script(), "stop", peer->dir_});
    }
    // Set only after a successful start, so the directory of an abandoned attempt never becomes
    // the certificate source.
    if (cert_owner().empty()) cert_owner() = peer->dir_;
    std::istringstream env(slurp(peer->dir_ + "/peer.env"));
    for (std::string line; std::getline(env, line);) {
        // Splits at the first equals sign, so a value may contain more of them: A=b=c gives key A
        // with value b=c.
        auto eq = line.find('=');
        if (eq != std::string::npos) peer->env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return peer;
}

// Started by the first call and kept until process exit. If that start throws, the static stays
// uninitialised and the next call tries again.
DovecotPeer& DovecotPeer::shared() {
    static std::unique_ptr<DovecotPeer> peer = start();
    return *peer;
}

DovecotPeer::~DovecotPeer() {
    run_command({"bash", script(), "stop", dir_});
    std::error_code ec;
    // Certificates of later instances live here; keep them until process end.
    if (dir_ != cert_owner()) std::filesystem::remove_all(dir_, ec);
}

// A key absent from the environment file throws std::out_of_range instead of yielding port 0.
std::uint16_t DovecotPeer::port(const char* key) const {
    return static_cast<std::uint16_t>(std::stoi(env_.at(key)));
}

std::string DovecotPeer::ca_pem() const { return slurp(env_.at("CA_CERT")); }

std::string DovecotPeer::cert_pem(const std::string& leaf) const {
    return slurp(env_.at("CERT_DIR") + "/" + leaf + ".crt");
}

void DovecotPeer::set_leaf(const std::string& leaf) {
    check(run_command({"bash", script(), "set-leaf", dir_, leaf}), "dovecot-peer set-leaf");
}

DovecotUser DovecotPeer::new_user(const std::string& prefix) {
    static std::mt19937 rng(std::random_device{}());
    DovecotUser u;
    u.name = prefix + std::to_string(++next_user_) + "-" + std::to_string(getpid()) + "@test.local";
    u.password = "pw-" + std::to_string(rng());
    check(run_command({"bash", script(), "add-user", dir_, u.name, u.password}), "add-user");
    // The auth process re-reads the file on its own schedule, and answers an
    // internal error while it does: wait until it knows the user, and say so
    // when it never does rather than let a later doveadm call fail obscurely.
    for (int i = 0; i < 400; ++i) {
        // Exit status 0 means the user lookup succeeded. With 400 tries and 50 ms between them,
        // the wait lasts at least 20 seconds before giving up.
        auto r = run_command({"doveadm", "-c", env_.at("DOVECOT_CONF"), "user", u.name});
        if (r.status == 0) return u;
        usleep(50 * 1000);
    }
    throw std::runtime_error("Dovecot never knew the new user " + u.name);
}

// The token comes from the issuer whose URL the server was started with, so the server can ask it
// about the token.
std::string DovecotPeer::grant_token(const DovecotUser& user) { return introspection_->grant(user.name); }

std::string DovecotPeer::doveadm(const std::vector<std::string>& args, const std::string& input) {
    // Names this peer's configuration explicitly, so the command never acts on a Dovecot installed
    // on the machine.
    std::vector<std::string> argv = {"doveadm", "-c", env_.at("DOVECOT_CONF")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_command(argv, input);
    check(r, "doveadm " + (args.empty() ? std::string() : args[0]));
    return r.out;
}

void DovecotPeer::create_mailbox(const DovecotUser& user, const std::string& name) {
    doveadm({"mailbox", "create", "-u", user.name, name});
}

void DovecotPeer::save(const DovecotUser& user, const std::string& mailbox, const std::string& raw,
                       const std::vector<std::string>& flags) {
    // Saving and flagging are two commands, so the message is briefly visible without its flags,
    // and nothing else should add mail to this mailbox in between.
    doveadm({"save", "-u", user.name, "-m", mailbox}, raw);
    if (!flags.empty()) {
        // The newest message is the one just saved.
        std::string list;
        for (const auto& f : flags) list += (list.empty() ? "" : " ") + f;
        auto uids = search_uids(user, mailbox);
        doveadm({"flags", "add", "-u", user.name, list, "mailbox", mailbox, "uid",
                 std::to_string(uids.back())});
    }
}

void DovecotPeer::lmtp_deliver(const DovecotUser& user, const std::string& raw) {
    // A minimal LMTP client over the unix socket, through the script's bash.
    std::string dialog = "LHLO localhost\r\nMAIL FROM:<sender@test.local>\r\nRCPT TO:<" + user.name +
                         ">\r\nDATA\r\n";
    std::string body;
    std::istringstream in(raw);
    for (std::string line; std::getline(in, line);) {
        // Drops a carriage return here and adds CRLF below, so input with either line ending goes
        // out the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A leading dot is doubled, as in .sig becoming ..sig; otherwise a line holding a single
        // dot would end the message early.
        if (!line.empty() && line[0] == '.') line.insert(0, ".");
        body += line + "\r\n";
    }
    dialog += body + ".\r\nQUIT\r\n";
    // The program splits at the first DATA line, which is the dialog's own because it precedes the
    // body. It sends the envelope commands one by one, awaiting a 2xx reply to each; rd() reads
    // past continuation lines such as "250-" until one like "250 ". The reply after the body
    // decides the exit status, and replies are echoed so that a failure shows them.
    auto r = run_command({"python3", "-c",
                          "import socket,sys\n"
                          "s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\n"
                          "f=s.makefile('rwb')\n"
                          "def rd():\n"
                          "  while True:\n"
                          "    l=f.readline(); sys.stdout.write(l.decode())\n"
                          "    if l[3:4]!=b'-': return l\n"
                          "rd()\n"
                          "data=sys.stdin.buffer.read().split(b'\\r\\nDATA\\r\\n',1)\n"
                          "for c in data[0].split(b'\\r\\n'):\n"
                          "  f.write(c+b'\\r\\n'); f.flush(); l=rd()\n"
                          "  if not l.startswith(b'2'): sys.exit(1)\n"
                          "f.write(b'DATA\\r\\n'); f.flush(); rd()\n"
                          "f.write(data[1]); f.flush(); l=rd()\n"
                          "sys.exit(0 if l.startswith(b'2') else 1)\n",
                          lmtp_socket()},
                         dialog);
    check(r, "LMTP delivery");
}

std::map<std::string, std::string> DovecotPeer::mailbox_status(const DovecotUser& user,
                                                               const std::string& mailbox) {
    // The pager format prints one field per line, so "messages: 3" becomes fields["messages"] =
    // "3".
    std::string out = doveadm({"-f", "pager", "mailbox", "status", "-u", user.name,
                               "messages unseen uidnext uidvalidity recent", mailbox});
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(": ");
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

std::vector<std::uint32_t> DovecotPeer::search_uids(const DovecotUser& user, const std::string& mailbox,
                                                    const std::string& query) {
    std::vector<std::string> args = {"-f", "flow", "fetch", "-u", user.name, "uid", "mailbox", mailbox};
    std::istringstream q(query);
    // The query is split on whitespace into separate arguments without regard to quotes, so a
    // single search value cannot contain a space.
    for (std::string w; q >> w;) args.push_back(w);
    std::string out = doveadm(args);
    std::vector<std::uint32_t> uids;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto at = line.find("uid=");
        // From uid=12 the number is read four characters on, giving 12; lines without the field
        // are skipped.
        if (at != std::string::npos) uids.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(at + 4))));
    }
    return uids;
}

std::string DovecotPeer::flags_of(const DovecotUser& user, const std::string& mailbox, std::uint32_t uid) {
    std::string out = doveadm({"-f", "flow", "fetch", "-u", user.name, "flags", "mailbox", mailbox,
                               "uid", std::to_string(uid)});
    auto at = out.find("flags=");
    // Output without the field gives an empty string, the same answer as for a message that has no
    // flags.
    if (at == std::string::npos) return {};
    std::string flags = out.substr(at + 6);
    while (!flags.empty() && (flags.back() == '\n' || flags.back() == ' ')) flags.pop_back();
    return flags;
}

std::string DovecotPeer::rawlog_input(const DovecotUser& user) const {
    std::string all;
    std::error_code ec;
    std::string base = dir_ + "/rawlog/" + user.name;
    // The error code keeps a missing log directory from throwing, so the result is then empty.
    // Files are joined in directory order, which is unspecified, so text from separate files has
    // no dependable order.
    for (const auto& e : std::filesystem::directory_iterator(base, ec))
        if (e.path().extension() == ".in") all += slurp(e.path().string());
    return all;
}

}  // namespace velta::test
