#pragma once
// The install command: takes the pending release, fetches it in the
// cheapest form offered (a patch against the kept base, a zstd copy, the
// plain artefact), checks it, keeps it as the next base and installs it the
// way this copy was installed; and the restart command.
//
// Every form is written to a fresh private folder of the plugin and never
// held whole in memory; a Debian package's name and version must be plain
// and its digest is checked again just before pkexec starts.

#include <filesystem>
#include <string>

#include "core/async.h"
#include "updates/artefact/download.h"
#include "updates/pending_update.h"
#include "updates/plugin_result.h"
#include "updates/zav.h"

namespace velta::updates {

struct FetchedArtefact {
    std::filesystem::path path;
    std::string sha256;
    ProgressSource form = ProgressSource::Complet;
};

Task<ArtefactResult<FetchedArtefact>> fetch_update_artefact(const UpdateClient& client, const PendingUpdate& pending,
                                                            const std::filesystem::path& base_dir,
                                                            const std::filesystem::path& work_dir,
                                                            const std::string& pubkey, DigestCache& digests,
                                                            ProgressReporter& reporter);

// Letters, digits and "+-.~:_" only, not empty and not starting with "-".
bool safe_package_part(std::string_view text);

// "apt", "patch", "complet_zst" or "complet".
Task<PluginResult<std::string>> install_update_command(const Zav& zav);

// Emits the restart stage, then hands over to the new program: for an
// AppImage the image file APPIMAGE names (when this run installed, only the
// file it wrote), else the running program's file. Blocking (it reads this
// run's arguments and stats the files): on the blocking pool.
void restart_app(const Zav& zav);

}  // namespace velta::updates
