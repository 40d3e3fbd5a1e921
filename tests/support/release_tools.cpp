/*
 * Builds release artefacts for tests and runs the real command-line tools on them: minisign and
 * gpg for keys and signatures, gpgv for checking, zstd for compression and patches. The helpers
 * report a missing tool or a failed run through an empty result or false rather than an exception,
 * so the caller must look at the result. The OpenPGP key is made once per process and shared,
 * while a MinisignKey refers to a key pair kept in the caller's directory.
 */
#include "support/release_tools.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <span>

#include "core/base64.h"
#include "core/sha256_hex.h"
#include "support/run_command.h"

namespace velta::test {

namespace fs = std::filesystem;

// Looks in three fixed directories and ignores PATH; only the existence of the name is checked.
bool have_tool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (fs::exists(fs::path(dir) / name)) return true;
    return false;
}

// The result is one shell script holding another. The outer part copies everything after the
// __PAYLOAD__ line into a fresh directory and replaces itself with that copy by exec, so the shell
// never runs on into the payload. The payload answers --where with its own path and exits before
// it records anything; any other call appends the version line to `record`, if given, and prints
// it. Both values land inside single quotes, so they must not contain one.
std::string fake_appimage(const std::string& version, const fs::path& record) {
    const std::string line = "corvane " + version;
    const std::string recording = record.empty() ? "" : "echo '" + line + "' >> '" + record.string() + "'\n";
    return "#!/bin/sh\n"
           "mount=$(mktemp -d \"${TMPDIR:-/tmp}/.mount_corvaneXXXXXX\") || exit 1\n"
           "sed '1,/^__PAYLOAD__$/d' \"$0\" > \"$mount/corvane\"\n"
           "chmod 0755 \"$mount/corvane\"\n"
           "APPIMAGE=\"$0\" APPDIR=\"$mount\" exec \"$mount/corvane\" \"$@\"\n"
           "__PAYLOAD__\n"
           "#!/bin/sh\n"
           "if [ \"$1\" = --where ]; then echo \"$0\"; exit 0; fi\n" +
           recording + "echo '" + line + "'\n";
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& file, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so a tool started afterwards reads
    // the complete file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string base64_of(const std::string& bytes) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string sha256_of(const std::string& bytes) { return sha256_hex(bytes); }

std::optional<MinisignKey> MinisignKey::make(const fs::path& dir) {
    if (!have_tool("minisign")) return std::nullopt;
    fs::create_directories(dir);
    // -W makes a key without a password, so later signing runs need no prompt; -f replaces a pair
    // already in the directory.
    auto r = run_command({"/usr/bin/minisign", "-G", "-f", "-W", "-p", (dir / "k.pub").string(), "-s",
                          (dir / "k.key").string()});
    if (r.status != 0) return std::nullopt;
    MinisignKey k;
    k.dir_ = dir;
    return k;
}

std::string MinisignKey::public_text() const { return read_all(dir_ / "k.pub"); }
std::string MinisignKey::public_b64() const { return base64_of(public_text()); }

std::string MinisignKey::signature_text(const fs::path& file, bool legacy) const {
    // The name is a hash of the file's path, not of its content: signing the same path again
    // overwrites the earlier signature, while legacy and current signatures of one file stay
    // apart.
    const fs::path sig = dir_ / (sha256_hex(file.string()) + (legacy ? ".legacy" : "") + ".minisig");
    std::vector<std::string> argv{"/usr/bin/minisign", "-S", "-s", (dir_ / "k.key").string(), "-m", file.string(),
                                  "-x", sig.string()};
    // Position 2 is just after -S, giving "minisign -S -l -s ...".
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    if (run_command(argv).status != 0) return {};
    return read_all(sig);
}

std::string MinisignKey::signature_b64(const fs::path& file, bool legacy) const {
    return base64_of(signature_text(file, legacy));
}

namespace {

std::optional<OpenPgpRepositoryKey> make_repository_key() {
    if (!have_tool("gpg")) return std::nullopt;
    // A short path: the agent's socket lives in the home.
    std::string tmpl = "/tmp/cvpgp-XXXXXX";
    // mkdtemp replaces the X's inside tmpl itself, so from here on tmpl names the real directory.
    if (!::mkdtemp(tmpl.data())) return std::nullopt;
    // Batch mode and loopback pinentry keep gpg from waiting on a terminal or a dialog.
    const std::vector<std::string> base{"/usr/bin/gpg", "--homedir", tmpl, "--batch", "--no-tty",
                                        "--pinentry-mode", "loopback", "--passphrase", ""};
    auto gpg = [&base](std::initializer_list<std::string> more, const std::string& input = {}) {
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), more);
        return run_command(argv, input);
    };
    std::optional<OpenPgpRepositoryKey> out;
    if (gpg({"--quick-gen-key", "Tarnwick APT <apt@example.test>", "ed25519", "sign", "never"}).status == 0) {
        OpenPgpRepositoryKey k;
        k.signed_text = "Origin: Tarnwick\nSuite: stable\n";
        auto binary = gpg({"--export", "apt@example.test"});
        auto armoured = gpg({"--armor", "--export", "apt@example.test"});
        auto secret = gpg({"--export-secret-keys", "apt@example.test"});
        // The text goes in as standard input, so the detached signature covers exactly the bytes
        // of signed_text, final newline included.
        auto signature = gpg({"--detach-sign", "--local-user", "apt@example.test"}, k.signed_text);
        // All or nothing: a single failed export or signature leaves `out` empty, so callers never
        // see a half-filled key.
        if (binary.status == 0 && armoured.status == 0 && secret.status == 0 && signature.status == 0 &&
            !binary.out.empty()) {
            k.public_key = binary.out;
            k.armoured = armoured.out;
            k.secret = secret.out;
            k.signature = signature.out;
            out = std::move(k);
        }
    }
    // gpg leaves an agent running for this home; it is ended before its directory goes, also when
    // key generation failed.
    run_command({"/usr/bin/gpgconf", "--homedir", tmpl, "--kill", "all"});
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return out;
}

}  // namespace

const std::optional<OpenPgpRepositoryKey>& openpgp_repository_key() {
    // A failed attempt is kept as well: nullopt is then the answer for the rest of the process.
    static const std::optional<OpenPgpRepositoryKey> key = make_repository_key();
    return key;
}

// False covers a missing tool and a failed temporary directory as well as a rejected signature, so
// a test expecting a rejection should first know that gpgv is there.
bool gpgv_verifies(const fs::path& keyring, const std::string& data, const std::string& signature) {
    if (!have_tool("gpgv")) return false;
    std::string tmpl = "/tmp/cvgpgv-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return false;
    const fs::path dir = tmpl;
    write_all(dir / "data", data);
    write_all(dir / "data.sig", signature);
    // gpgv looks up a keyring name without a slash in its home directory, here the temporary one,
    // so the path is made absolute.
    const auto r = run_command({"/usr/bin/gpgv", "--homedir", tmpl, "--keyring", fs::absolute(keyring).string(),
                                (dir / "data.sig").string(), (dir / "data").string()});
    std::error_code ec;
    fs::remove_all(dir, ec);
    return r.status == 0;
}

bool zstd_compress(const fs::path& in, const fs::path& out) {
    return have_tool("zstd") && run_command({"/usr/bin/zstd", "-q", "-f", "-3", in.string(), "-o", out.string()}).status == 0;
}

bool zstd_patch(const fs::path& base, const fs::path& target, const fs::path& out) {
    // The output encodes `target` against `base`, and decompressing it needs the same base again.
    return have_tool("zstd") && run_command({"/usr/bin/zstd", "-q", "-f", "--patch-from=" + base.string(),
                                              target.string(), "-o", out.string()})
                                        .status == 0;
}

}  // namespace velta::test
