/*
 * Builds GnuPG home directories with test keys by running the real gpg, and can put a scripted gpg
 * or none at all on PATH. GpgHomes::get() creates the homes once per process and registers
 * teardown() to run at exit. FakeGpg and NoGpgOnPath change PATH for the whole process and put it
 * back when destroyed. The GpgHomes methods find gpg through PATH too, so they must not be called
 * while either object is alive.
 */
#include "gpg_homes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace corvane_test {

namespace {

// The unnamed stream closes at the end of the statement, so the data is in the file before a
// command reads it. An existing file of that name is overwritten.
std::string write_temp(const std::string& dir, const std::string& name, const std::string& data) {
    const std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << data;
    return p;
}

// Quotes a text as one shell word: it's becomes 'it'\''s'.
std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

// Returns the command's standard output, collected by length so that binary data survives, and
// throws if the exit status is not zero. The command is quoted once for the shell that popen
// starts, so its own pipes and quotes are left to bash.
std::string shell(const std::string& cmd) {
    FILE* p = ::popen(("bash -c " + q(cmd)).c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::string out;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int rc = ::pclose(p);
    if (rc != 0) throw std::runtime_error("command failed: " + cmd);
    return out;
}

namespace {

// params is a list of words already quoted for the shell; printf repeats its format for each,
// giving gpg one parameter per line. '%no-protection' creates the key without a passphrase, so
// nothing prompts.
std::string gen_key(const std::string& home, const std::string& params, const std::string& gpg_args = {}) {
    shell("printf '%s\\n' '%no-protection' " + params + " '%commit' | gpg --homedir " + home + " --batch " +
          gpg_args + " --gen-key 2>/dev/null");
    return "";
}

// extra is appended as it is, so it must hold quoted words such as 'Expire-Date: 30d'.
std::string ed_params(const std::string& name, const std::string& email, const std::string& extra = {}) {
    return "'Key-Type: eddsa' 'Key-Curve: ed25519' 'Key-Usage: sign' 'Subkey-Type: ecdh' 'Subkey-Curve: cv25519' "
           "'Subkey-Usage: encrypt' " +
           q("Name-Real: " + name) + " " + q("Name-Email: " + email) + " " + extra;
}

// The first fpr record belongs to the primary key and those of subkeys follow, so awk stops after
// one. The newline is removed because the result is pasted into further commands.
std::string fpr_of(const std::string& home, const std::string& who) {
    return shell("gpg --homedir " + home + " --batch --with-colons --list-keys " + q(who) +
                 " | awk -F: '/^fpr/{print $10; exit}' | tr -d '\\n'");
}

// Only the public part is exported, so `to` can check this key's signatures but not sign with it.
void move_public(const std::string& from, const std::string& to, const std::string& fpr) {
    shell("gpg --homedir " + from + " --batch --export " + fpr + " | gpg --homedir " + to +
          " --batch --import 2>/dev/null");
}

}  // namespace

// The object is never deleted, so the exit handler can still reach it through get().
GpgHomes& GpgHomes::get() {
    static GpgHomes* homes = [] {
        auto* h = new GpgHomes();
        std::atexit([] { GpgHomes::get().teardown(); });
        return h;
    }();
    return *homes;
}

GpgHomes::GpgHomes() {
    char tmpl[] = "/tmp/cvgXXXXXX";
    root = ::mkdtemp(tmpl);
    main = root + "/a";
    side = root + "/s";
    empty = root + "/e";
    tmp = root + "/t";
    // gpg warns about a home directory that others can access, hence mode 0700.
    for (const auto& d : {main, side, empty, tmp}) ::mkdir(d.c_str(), 0700);
    ::setenv("TMPDIR", tmp.c_str(), 1);

    // Alice's is the one secret key made in main; the other keys are created in side and reach
    // main as public keys at most.
    gen_key(main, ed_params("Alice", "alice@example.org"));
    keys.alice = fpr_of(main, "alice@example.org");
    shell("gpg --homedir " + main + " --batch --quick-add-uid " + keys.alice +
          " 'Alice Work <alice@work.example>' 2>/dev/null");

    gen_key(side, ed_params("Carol", "carol@example.org"));
    gen_key(side, ed_params("Intro", "intro@example.org"));
    gen_key(side, ed_params("Dave", "dave@example.org"));
    gen_key(side, ed_params("GOODSIG VALIDSIG TRUST_ULTIMATE", "spoof@example.org"));
    gen_key(side, ed_params("Nobody", "nobody@example.org"));
    gen_key(side, ed_params("Rev", "rev@example.org"));
    gen_key(side, ed_params("Multi", "x@example.org"));
    // Created as of 1 January 2020 with a life of 30 days, this key has long expired by the real
    // clock.
    gen_key(side, ed_params("Old", "old@example.org", "'Expire-Date: 30d'"), "--faked-system-time 20200101T000000");
    gen_key(side, "'Key-Type: RSA' 'Key-Length: 2048' 'Key-Usage: sign' 'Subkey-Type: RSA' 'Subkey-Length: 2048' "
                  "'Subkey-Usage: encrypt' 'Name-Real: Rsa' 'Name-Email: rsa@example.org'");
    keys.carol = fpr_of(side, "carol@example.org");
    keys.intro = fpr_of(side, "intro@example.org");
    keys.dave = fpr_of(side, "dave@example.org");
    keys.spoof = fpr_of(side, "spoof@example.org");
    keys.nobody = fpr_of(side, "nobody@example.org");
    keys.rev = fpr_of(side, "rev@example.org");
    keys.multi = fpr_of(side, "x@example.org");
    keys.old = fpr_of(side, "old@example.org");
    keys.rsa = fpr_of(side, "rsa@example.org");
    shell("gpg --homedir " + side + " --batch --quick-add-uid " + keys.multi +
          " 'Other <y@other.example>' 2>/dev/null");
    // Dave is certified by Intro only; Alice certifies Carol and Intro and
    // trusts Intro marginally, so Carol is fully valid and Dave marginally.
    shell("gpg --homedir " + side + " --batch --yes -u " + keys.intro + " --quick-sign-key " + keys.dave +
          " 2>/dev/null");
    // This follows Intro's signature on Dave, so that the export carries it. Nobody and Multi are
    // not in the list, which leaves main without their public keys.
    for (const auto& k : {keys.carol, keys.intro, keys.dave, keys.spoof, keys.rev, keys.old, keys.rsa})
        move_public(side, main, k);
    move_public(main, side, keys.alice);
    shell("gpg --homedir " + main + " --batch --yes --quick-sign-key " + keys.carol + " 2>/dev/null");
    shell("gpg --homedir " + main + " --batch --yes --quick-sign-key " + keys.intro + " 2>/dev/null");
    // 4 is gpg's ownertrust value for marginal.
    shell("echo " + keys.intro + ":4: | gpg --homedir " + main + " --batch --import-ownertrust 2>/dev/null");
    // Works out the validity of the keys now, after the last signature and trust change.
    shell("gpg --homedir " + main + " --batch --check-trustdb 2>/dev/null");
}

// home must hold the signer's secret key. The input file has a fixed name, so calls must not
// overlap.
std::string GpgHomes::sign_detached(const std::string& home, const std::string& signer, const std::string& data,
                                    const std::string& extra) const {
    const std::string in = write_temp(root, "sig-input", data);
    return shell("gpg --homedir " + home + " --batch --yes " + extra + " -u " + signer + " --armor --detach-sign -o - " +
                 in + " 2>/dev/null");
}

std::vector<std::uint8_t> GpgHomes::gpg_bytes(const std::string& home, const std::string& args,
                                              const std::vector<std::uint8_t>& input) const {
    const std::string in = write_temp(root, "gpg-input", std::string(input.begin(), input.end()));
    const std::string out = shell("gpg --homedir " + home + " --batch --yes " + args + " -o - " + in + " 2>/dev/null");
    return {out.begin(), out.end()};
}

std::string GpgHomes::make_key(const std::string& home, const std::string& name, const std::string& email) const {
    ::mkdir(home.c_str(), 0700);
    gen_key(home, ed_params(name, email));
    return fpr_of(home, email);
}

void GpgHomes::teardown() {
    // An agent outlives the gpg command that started it, so it is stopped before its home is
    // removed. The constructor does not create the last four homes; an agent in a home outside
    // this list is not stopped here.
    for (const auto& h : {main, side, empty, root + "/i", root + "/j", root + "/k", root + "/n"}) {
        const std::string cmd = "GNUPGHOME=" + h + " gpgconf --kill gpg-agent >/dev/null 2>&1";
        [[maybe_unused]] int rc = std::system(cmd.c_str());
    }
    const std::string rm = "rm -rf " + q(root);
    [[maybe_unused]] int rc = std::system(rm.c_str());
}

// Writes the canned texts to files and a script named gpg that replays them. Status lines go to
// descriptor 3, which the caller has to open to receive them.
FakeGpg::FakeGpg(const Script& s) {
    char tmpl[] = "/tmp/cvfXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    write_temp(dir_, "status", s.status);
    write_temp(dir_, "err", s.err);
    write_temp(dir_, "out", s.out);
    std::ostringstream sc;
    sc << "#!/bin/bash\n"
       << ": > " << dir_ << "/args\n"
       << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " << dir_ << "/args; done\n";
    if (s.read_stdin) sc << "cat > /dev/null\n";
    sc << "cat " << dir_ << "/status >&3 2>/dev/null\n"
       << "cat " << dir_ << "/err >&2\n"
       << "cat " << dir_ << "/out\n";
    // The sleep is a child that inherits the script's output, so killing only the script leaves
    // those pipes open.
    if (s.hang) sc << "sleep 600 & wait\n";
    sc << "exit " << s.exit_code << "\n";
    const std::string p = write_temp(dir_, "gpg", sc.str());
    ::chmod(p.c_str(), 0755);
    // The old value is copied because setenv may invalidate the pointer. The new directory goes in
    // front, so this gpg is found first and other tools still resolve.
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
}

// Puts back the PATH found at construction, so nested objects must be destroyed in reverse order.
FakeGpg::~FakeGpg() {
    ::setenv("PATH", old_path_.c_str(), 1);
    const std::string rm = "rm -rf " + q(dir_);
    [[maybe_unused]] int rc = std::system(rm.c_str());
}

// The script empties its log at the start of a run, so this gives the last run's arguments, or
// nothing if it never ran.
std::vector<std::string> FakeGpg::args() const {
    std::ifstream f(dir_ + "/args");
    std::vector<std::string> out;
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
}

// Hides other programs as well as gpg from PATH lookups.
NoGpgOnPath::NoGpgOnPath() {
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", "/nonexistent-corvane-path", 1);
}

NoGpgOnPath::~NoGpgOnPath() { ::setenv("PATH", old_path_.c_str(), 1); }

}  // namespace corvane_test
