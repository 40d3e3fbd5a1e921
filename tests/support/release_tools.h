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

// A repository signing key made with gpg in a throwaway home, as binary
// OpenPGP packets: its public part, or with `secret` the secret key export.
// None without gpg.
std::optional<std::string> openpgp_key_export(bool secret = false);

// An AppImage-shaped release: a runtime stand-in (a shell script) that copies
// its payload into a fresh ".mount_" folder under TMPDIR and execs it there,
// as the real runtime mounts the image and runs the program inside. The
// program prints "corvane <version>" (and, with `record`, appends that line
// to the file `record`), or its own path when given "--where".
std::string fake_appimage(const std::string& version, const std::filesystem::path& record = {});

}  // namespace velta::test
