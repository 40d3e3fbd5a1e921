#include "updates/openpgp_key_check.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "updates/child_run.h"

namespace velta::updates {

namespace fs = std::filesystem;

namespace {

// Removed whatever way the check ends.
struct ThrowawayHome {
    fs::path dir;
    ~ThrowawayHome() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

}  // namespace

std::optional<std::string> openpgp_public_key_refusal(const std::string& gpg, std::string_view bytes) {
    std::error_code ec;
    // Short, private and new: gpg wants 0700 and a short path for its sockets.
    std::string tmpl = (fs::temp_directory_path(ec) / "corvane-cle-XXXXXX").string();
    if (ec || !::mkdtemp(tmpl.data())) return "dossier temporaire impossible";
    ThrowawayHome home{tmpl};
    const fs::path file = home.dir / "cle";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return "dossier temporaire impossible";
    }
    const auto listed = run_child({gpg, "--homedir", home.dir.string(), "--batch", "--no-tty", "--no-options", "--quiet",
                                   "--no-keyring", "--with-colons", "--show-keys", file.string()},
                                  std::nullopt, ChildOutput::captured);
    if (listed.start_errno != 0) return "gpg introuvable";
    if (exit_code(listed) != 0) return "pas une clé publique OpenPGP";
    std::size_t public_keys = 0;
    std::string_view text = listed.output;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        if (line.starts_with("sec:") || line.starts_with("ssb:")) return "clé secrète refusée";
        if (line.starts_with("pub:")) ++public_keys;
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    if (public_keys == 0) return "pas une clé publique OpenPGP";
    return std::nullopt;
}

}  // namespace velta::updates
