/*
 * Locates the model's files and checks them, by size alone or by size and SHA-256 digest. The size
 * check reads no file content; the digest check runs it first and then hashes each file from start
 * to end. Both stop at the first file that fails, and neither changes anything on disk.
 */
#include "search/semantic_model_files.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/log.h"
#include "core/sha256_hex.h"

namespace velta::search {

std::optional<std::filesystem::path> semantic_model_folder(const std::optional<std::filesystem::path>& models_dir) {
    if (!models_dir) return std::nullopt;
    return *models_dir / kSemanticModelName;
}

bool smart_model_files_present(const std::optional<std::filesystem::path>& folder,
                               std::span<const SemanticModelFile> files) {
    if (!folder) return false;
    for (const auto& f : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(*folder / f.name, ec);
        // A missing file sets `ec` and fails the check just as a wrong size does; an empty `files`
        // list passes.
        if (ec || size != f.size) return false;
    }
    return true;
}

namespace {

constexpr std::string_view kLog = "velta_mails_lib::search::model";

std::optional<std::string> sha256_hex_of_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> buf(1 << 16);
    // A short last read sets the stream's fail state, yet its bytes still count: 70000 bytes
    // arrive as 65536 and then 4464.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto got = in.gcount();
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
    }
    // The loop also ends on a read error, and a digest of the part read so far must not pass for
    // the file's.
    if (in.bad()) return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1) return std::nullopt;
    return lower_hex(std::span(md.data(), len));
}

}  // namespace

bool semantic_model_digests_match(const std::filesystem::path& folder, std::span<const SemanticModelFile> files) {
    if (!smart_model_files_present(folder, files)) return false;
    for (const auto& f : files) {
        const auto digest = sha256_hex_of_file(folder / f.name);
        if (!digest || *digest != f.sha256) {
            log::warn(kLog, "modèle : empreinte de {} incorrecte, modèle non chargé", f.name);
            return false;
        }
    }
    return true;
}

}  // namespace velta::search
