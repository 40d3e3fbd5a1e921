#include "support/release_tools.h"

#include <fstream>
#include <iterator>
#include <span>

#include "core/base64.h"
#include "core/sha256_hex.h"
#include "support/run_command.h"

namespace velta::test {

namespace fs = std::filesystem;

bool have_tool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (fs::exists(fs::path(dir) / name)) return true;
    return false;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string base64_of(const std::string& bytes) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string sha256_of(const std::string& bytes) { return sha256_hex(bytes); }

std::optional<MinisignKey> MinisignKey::make(const fs::path& dir) {
    if (!have_tool("minisign")) return std::nullopt;
    fs::create_directories(dir);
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
    const fs::path sig = dir_ / (sha256_hex(file.string()) + (legacy ? ".legacy" : "") + ".minisig");
    std::vector<std::string> argv{"/usr/bin/minisign", "-S", "-s", (dir_ / "k.key").string(), "-m", file.string(),
                                  "-x", sig.string()};
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    if (run_command(argv).status != 0) return {};
    return read_all(sig);
}

std::string MinisignKey::signature_b64(const fs::path& file, bool legacy) const {
    return base64_of(signature_text(file, legacy));
}

bool zstd_compress(const fs::path& in, const fs::path& out) {
    return have_tool("zstd") && run_command({"/usr/bin/zstd", "-q", "-f", "-3", in.string(), "-o", out.string()}).status == 0;
}

bool zstd_patch(const fs::path& base, const fs::path& target, const fs::path& out) {
    return have_tool("zstd") && run_command({"/usr/bin/zstd", "-q", "-f", "--patch-from=" + base.string(),
                                              target.string(), "-o", out.string()})
                                        .status == 0;
}

}  // namespace velta::test
