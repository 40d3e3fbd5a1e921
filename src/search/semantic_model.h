#pragma once
// The downloadable static word-embedding model: a tokenizer and a table of
// one 256-byte row per token. A text's semantic vector is the unit-scaled
// sum of the rows of its tokens. Loaded once per process into a slot that
// serialises loading and removal; a loaded model is immutable and shared.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "search/semantic_model_files.h"

namespace velta::search {

class Tokenizer;

inline constexpr std::size_t kSemanticDimension = 256;
// Characters (Unicode scalar values) of a text that are embedded.
inline constexpr std::size_t kSemanticEmbeddedCharacters = 2000;
// The token id whose row never counts (the model's unknown token).
inline constexpr std::uint32_t kSemanticSkippedTokenId = 1;

using SemanticVector = std::vector<float>;  // kSemanticDimension values of norm 1

class SemanticModel {
public:
    // `table`: rows of kSemanticDimension signed bytes, row r for token id r;
    // a trailing partial row is ignored.
    SemanticModel(std::shared_ptr<const Tokenizer> tokenizer, std::vector<std::int8_t> table);
    ~SemanticModel();
    SemanticModel(const SemanticModel&) = delete;
    SemanticModel& operator=(const SemanticModel&) = delete;

    const Tokenizer& tokenizer() const { return *tokenizer_; }
    std::size_t rows() const { return rows_; }
    // The row of token `id`; empty past the table.
    std::span<const std::int8_t> row(std::uint32_t id) const;

private:
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<std::int8_t> table_;
    std::size_t rows_ = 0;
};

// None when the text yields no usable token or its rows sum to zero
// (callers use 256 zeros then). Safe from several threads at once.
std::optional<SemanticVector> semantic_embed_text(const SemanticModel& model, std::string_view text);

// Why no model was loaded.
enum class SemanticModelAbsence {
    NoModelsDir,         // the models directory is unset
    FilesMissing,        // a file is missing or has the wrong size
    TableUnreadable,     // "embeddings.i8" could not be read
    TokenizerUnreadable  // "tokenizer.json" could not be read or built (logged)
};

struct SemanticModelLoad {
    std::shared_ptr<const SemanticModel> model;  // null when absent
    SemanticModelAbsence absence = SemanticModelAbsence::FilesMissing;  // meaningful when null
};

// A model slot. Its mutex is
// held for a whole load, so two callers needing the model load it once; a
// failed load caches nothing and the next call tries again. A load checks
// the files' sizes, not their digests (those are the download's check).
class SemanticModelSlot {
public:
    // `folder`: the model folder (semantic_model_folder of the models
    // directory); none when the models directory is unset.
    SemanticModelLoad load(const std::optional<std::filesystem::path>& folder,
                           std::span<const SemanticModelFile> files = kSemanticModelFiles);
    // Empties the slot (holders keep their instance), then deletes the folder.
    // Fails with "dossier des modèles inconnu" when `folder` is none, or with
    // an I/O error when the folder cannot be deleted.
    Result<Unit> remove(const std::optional<std::filesystem::path>& folder);

private:
    std::mutex mu_;
    std::shared_ptr<const SemanticModel> cached_;
};

// The process's one slot, which the commands and the background task share:
// the loaded model lives as long as the process, not one caller.
SemanticModelSlot& semantic_model_slot();

}  // namespace velta::search
