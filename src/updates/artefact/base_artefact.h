#pragma once
// The artefact kept from the last install, the base of the next patch, and
// the check of a rebuilt artefact against the release's digest and
// signature. A base's digest is remembered by path, size and modification
// time, so a check does not hash a large file again.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "updates/artefact/artefact_error.h"
#include "updates/config.h"
#include "updates/progress.h"

namespace velta::updates {

inline constexpr std::string_view kBaseFile = "artefact-installe";

class DigestCache {
public:
    // The file's SHA-256, from memory while its size and time are unchanged.
    std::optional<std::string> digest_of(const std::filesystem::path& path);
    // What the caller already knows of a file it just wrote.
    void remember(const std::filesystem::path& path, std::string digest);

private:
    struct Entry {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type mtime;
        std::string digest;
    };
    std::mutex mu_;
    std::map<std::filesystem::path, Entry> entries_;
};

// The kept artefact, else the running AppImage, whose digest is `digest`.
std::optional<std::filesystem::path> find_base_artefact(const std::filesystem::path& base_dir,
                                                        std::string_view digest, DigestCache& cache);

// Copies `artefact` into the base directory through "artefact-installe.part".
ArtefactResult<Unit> keep_base_artefact(const std::filesystem::path& base_dir, const std::filesystem::path& artefact,
                                        std::string_view digest, DigestCache& cache);

// The digest first (byte for byte), then the signature over the file.
std::optional<ArtefactError> verify_artefact(ProgressReporter& reporter, const std::filesystem::path& artefact,
                                             std::string_view artefact_sha256, const ZavExtension& extension,
                                             std::string_view signature_b64, std::string_view pubkey_b64);

}  // namespace velta::updates
