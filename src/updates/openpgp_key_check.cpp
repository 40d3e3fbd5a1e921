/*
 * Decides whether some bytes are an acceptable public keyring by running gpg as a child process on
 * a copy kept in a temporary directory. Text input first goes through a dearmouring pass that
 * replaces the copy, then both forms meet in one listing pass whose colon records decide the
 * answer. From the moment the directory exists, a guard object removes it on every return.
 */
#include "updates/openpgp_key_check.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "updates/child_run.h"

namespace velta::updates {

namespace fs = std::filesystem;

namespace {

// Removed whatever way the check ends.
struct ThrowawayHome {
    fs::path dir;
    ~ThrowawayHome() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

// An OpenPGP packet's first byte has its high bit set; armour is text.
bool binary_packets(std::string_view bytes) {
    return !bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0x80) != 0;
}

bool write_bytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

std::variant<std::string, KeyRefusal> openpgp_public_keyring(const std::string& gpg, std::string_view bytes) {
    const KeyRefusal not_a_key{"pas une clé publique OpenPGP"};
    std::error_code ec;
    // Short, private and new: gpg wants 0700 and a short path for its sockets.
    std::string tmpl = (fs::temp_directory_path(ec) / "corvane-cle-XXXXXX").string();
    // mkdtemp writes the real name over the X's, so the string must be mutable and is the
    // directory's path only after this call.
    if (ec || !::mkdtemp(tmpl.data())) return KeyRefusal{"dossier temporaire impossible"};
    ThrowawayHome home{tmpl};
    const fs::path file = home.dir / "cle";
    if (!write_bytes(file, bytes)) return KeyRefusal{"dossier temporaire impossible"};
    const std::vector<std::string> gpg_in_home{gpg, "--homedir", home.dir.string(), "--batch", "--no-tty",
                                               "--no-options", "--quiet"};
    auto run = [&gpg_in_home](std::initializer_list<std::string> more) {
        std::vector<std::string> argv = gpg_in_home;
        argv.insert(argv.end(), more);
        return run_child(argv, std::nullopt, ChildOutput::captured);
    };

    std::string keyring(bytes);
    // Armour begins with "-", 0x2D, whose high bit is clear, so it is dearmoured; a first byte
    // such as 0x99 goes straight to the listing.
    if (!binary_packets(keyring)) {
        auto dearmoured = run({"--output", "-", "--dearmor", file.string()});
        if (dearmoured.start_errno != 0) return KeyRefusal{"gpg introuvable"};
        // A zero exit alone is not enough: the output must also be non-empty and start like a
        // packet.
        if (exit_code(dearmoured) != 0 || !binary_packets(dearmoured.output)) return not_a_key;
        keyring = std::move(dearmoured.output);
        // The file still holds the armour; overwriting it makes the listing read the very bytes
        // that are returned.
        if (!write_bytes(file, keyring)) return KeyRefusal{"dossier temporaire impossible"};
    }
    // What is listed is what will be written.
    const auto listed = run({"--no-keyring", "--with-colons", "--show-keys", file.string()});
    if (listed.start_errno != 0) return KeyRefusal{"gpg introuvable"};
    if (exit_code(listed) != 0) return not_a_key;
    std::size_t public_keys = 0;
    std::string_view text = listed.output;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // One secret record refuses the whole input, even after public keys have been counted.
        if (line.starts_with("sec:") || line.starts_with("ssb:")) return KeyRefusal{"clé secrète refusée"};
        if (line.starts_with("pub:")) ++public_keys;
        // A last line without a newline has already been examined by the time the loop stops here.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    if (public_keys == 0) return not_a_key;
    return keyring;
}

}  // namespace velta::updates
