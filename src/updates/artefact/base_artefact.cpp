/*
 * Finds, keeps and checks the files that updates are built from. keep_base_artefact stores a copy
 * and records its digest in the DigestCache, which find_base_artefact consults to pick the
 * candidate matching a wanted digest. verify_artefact does not use the cache: it compares a digest
 * passed by its caller, then checks the signature over the file itself.
 */
#include "updates/artefact/base_artefact.h"

#include <cstdlib>
#include <system_error>

#include "core/private_files.h"
#include "updates/artefact/minisign.h"
#include "updates/artefact/sha256_stream.h"

namespace velta::updates {

namespace fs = std::filesystem;

// The size and time are read before hashing, so if either changes meanwhile the stored entry no
// longer matches and the next call hashes again. A file that cannot be queried or hashed gives
// nullopt.
std::optional<std::string> DigestCache::digest_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto mtime = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    {
        std::lock_guard lock(mu_);
        auto it = entries_.find(path);
        if (it != entries_.end() && it->second.size == size && it->second.mtime == mtime) return it->second.digest;
    }
    // Hashed outside the lock, so a large file does not hold up other callers. Two threads may
    // hash the same path; the later one overwrites the entry.
    auto digest = sha256_of_file(path);
    if (!digest) return std::nullopt;
    std::lock_guard lock(mu_);
    entries_[path] = {size, mtime, *digest};
    return digest;
}

void DigestCache::remember(const fs::path& path, std::string digest) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // Skipped after a failed size query, because a success here would clear ec and hide that
    // failure.
    const auto mtime = ec ? fs::file_time_type{} : fs::last_write_time(path, ec);
    std::lock_guard lock(mu_);
    if (ec) entries_.erase(path);
    else entries_[path] = {size, mtime, std::move(digest)};
}

std::optional<fs::path> find_base_artefact(const fs::path& base_dir, std::string_view digest, DigestCache& cache) {
    std::vector<fs::path> candidates{base_dir / std::string(kBaseFile)};
    if (const char* appimage = std::getenv("APPIMAGE")) candidates.emplace_back(appimage);
    for (const auto& c : candidates) {
        auto d = cache.digest_of(c);
        if (d && *d == digest) return c;
    }
    return std::nullopt;
}

ArtefactResult<Unit> keep_base_artefact(const fs::path& base_dir, const fs::path& artefact, std::string_view digest,
                                        DigestCache& cache) {
    auto fail = [](std::string text) { return ArtefactError::of(ArtefactError::Kind::Cache, std::move(text)); };
    auto made = ensure_private_dir(base_dir);
    if (!made.ok()) return fail(made.error().inner());
    // The copy is built beside its destination, so a failed copy leaves the previous base intact
    // and the rename replaces it in one step.
    const fs::path part = base_dir / (std::string(kBaseFile) + ".part");
    const fs::path kept = base_dir / std::string(kBaseFile);
    std::error_code ec;
    fs::remove(part, ec);
    fs::copy_file(artefact, part, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write, ec);
    fs::rename(part, kept, ec);
    if (ec) return fail(ec.message());
    // The digest comes from the caller and is not computed from the copy, so it must be that of
    // `artefact`.
    cache.remember(kept, std::string(digest));
    return Unit{};
}

std::optional<ArtefactError> verify_artefact(ProgressReporter& reporter, const fs::path& artefact,
                                             std::string_view artefact_sha256, const ZavExtension& extension,
                                             std::string_view signature_b64, std::string_view pubkey_b64) {
    reporter.report({ProgressStage::Verification, std::nullopt, 0, std::nullopt});
    if (artefact_sha256 != extension.sha256) return ArtefactError::of(ArtefactError::Kind::FingerprintMismatch, {});
    if (auto why = verify_release_signature_file(artefact, signature_b64, pubkey_b64))
        return ArtefactError::of(ArtefactError::Kind::InvalidSignature, *why);
    return std::nullopt;
}

}  // namespace velta::updates
