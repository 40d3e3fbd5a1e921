#pragma once
// The files of the downloadable word-embedding model: their names, exact
// sizes and expected digests, the folder they live in, and whether they are
// all there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velta::search {

inline constexpr std::string_view kSemanticModelName = "velta-m2v-fr-en-de-v1";

struct SemanticModelFile {
    std::string_view name;
    std::uint64_t size = 0;
    std::string_view sha256;  // 64 lowercase hexadecimal digits
};

// The published files. The digests are placeholders that no file has, so a
// download is refused rather than trusted until the real ones are entered.
inline constexpr SemanticModelFile kSemanticModelFiles[] = {
    {"embeddings.i8", 21188864, "0000000000000000000000000000000000000000000000000000000000000000"},
    {"tokenizer.json", 3138122, "0000000000000000000000000000000000000000000000000000000000000000"},
};

// The models directory joined with the model's name; none without one.
std::optional<std::filesystem::path> semantic_model_folder(const std::optional<std::filesystem::path>& models_dir);

// Every file of `files` in `folder` with exactly its size.
bool smart_model_files_present(const std::optional<std::filesystem::path>& folder,
                               std::span<const SemanticModelFile> files = kSemanticModelFiles);

// Whether every file of `files` in `folder` has its size and SHA-256 digest;
// read in chunks, so the table is never held twice in memory.
bool semantic_model_digests_match(const std::filesystem::path& folder,
                                  std::span<const SemanticModelFile> files = kSemanticModelFiles);

}  // namespace velta::search
