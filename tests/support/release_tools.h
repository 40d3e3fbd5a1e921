#pragma once
// Release fixtures made with Debian's own tools: a minisign key pair and
// its signatures (prehashed or legacy), zstd copies and zstd patch-from
// patches. Each maker answers nothing when the tool is missing.

#include <filesystem>
#include <optional>
#include <string>

namespace velta::test {

class MinisignKey {
public:
    // A password-less key pair in `dir`; none without minisign.
    static std::optional<MinisignKey> make(const std::filesystem::path& dir);

    // The public key file's text, and base64 of it (the plugin's "pubkey").
    std::string public_text() const;
    std::string public_b64() const;
    // The signature file's text for `file`, and base64 of it (a manifest's "signature").
    std::string signature_text(const std::filesystem::path& file, bool legacy = false) const;
    std::string signature_b64(const std::filesystem::path& file, bool legacy = false) const;

private:
    std::filesystem::path dir_;
};

std::string base64_of(const std::string& bytes);
std::string sha256_of(const std::string& bytes);
std::string read_all(const std::filesystem::path& file);
void write_all(const std::filesystem::path& file, const std::string& bytes);
bool zstd_compress(const std::filesystem::path& in, const std::filesystem::path& out);
// `target` as a patch against `base` (zstd --patch-from).
bool zstd_patch(const std::filesystem::path& base, const std::filesystem::path& target,
                const std::filesystem::path& out);
bool have_tool(const std::string& name);

// The APT repository's signing key, made once per test binary with gpg in a
// throwaway home: its public part as binary OpenPGP packets and armoured,
// its secret key export, and a text with the key's detached binary
// signature. None without gpg.
struct OpenPgpRepositoryKey {
    std::string public_key;
    std::string armoured;
    std::string secret;
    std::string signed_text;
    std::string signature;
};
const std::optional<OpenPgpRepositoryKey>& openpgp_repository_key();
// Whether gpgv, in a throwaway home and with `keyring` as its one keyring,
// verifies `signature` over `data`, as APT checks a repository's Release
// file. False without gpgv.
bool gpgv_verifies(const std::filesystem::path& keyring, const std::string& data, const std::string& signature);

// An AppImage-shaped release: a runtime stand-in (a shell script) that copies
// its payload into a fresh ".mount_" folder under TMPDIR and execs it there,
// as the real runtime mounts the image and runs the program inside. The
// program prints "corvane <version>" (and, with `record`, appends that line
// to the file `record`), or its own path when given "--where".
std::string fake_appimage(const std::string& version, const std::filesystem::path& record = {});

}  // namespace velta::test
