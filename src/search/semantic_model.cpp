/*
 * Loads the word-embedding model from disk and turns texts into unit-length vectors with it.
 * SemanticModelSlot::load reads the table and the tokenizer under the slot's mutex and caches the
 * finished model, while remove empties the slot and deletes the folder under the same mutex.
 * semantic_embed_text takes no lock: it encodes the start of a text, adds up the table rows of its
 * tokens and scales the sum. The model is handed out by shared pointer, so one dropped from the
 * slot stays usable until its last holder lets go.
 */
#include "search/semantic_model.h"

#include <array>
#include <cmath>
#include <fstream>
#include <system_error>

#include "core/log.h"
#include "search/tokenizer/tokenizer.h"
#include "search/tokenizer/unicode_chars.h"

namespace velta::search {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::search::model";

// The whole file, read straight into its final buffer.
template <class Bytes>
std::optional<Bytes> read_whole(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes(size, 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A file that shrank after its size was taken gives fewer bytes, and is refused rather than
    // returned with a tail of zeros.
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
    return bytes;
}

// The first `count` Unicode scalar values of UTF-8 `text`.
std::string_view first_characters(std::string_view text, std::size_t count) {
    // `at` moves by whole sequences, so the cut does not split a well-formed character: with a
    // count of 1, "éa" gives the two bytes of "é".
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A broken sequence counts as one character per byte, as the decoder reads it.
        for (std::size_t k = 1; k < len; ++k)
            if (at + k >= text.size() || (static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) {
                len = k;
                break;
            }
        at += len;
    }
    return text.substr(0, at);
}

}  // namespace

// rows_ is computed from table_, not from the moved-from parameter, and so relies on table_ being
// declared before it. The division drops a partial row: 600 bytes make 2 rows.
SemanticModel::SemanticModel(std::shared_ptr<const Tokenizer> tokenizer, std::vector<std::int8_t> table)
    : tokenizer_(std::move(tokenizer)), table_(std::move(table)), rows_(table_.size() / kSemanticDimension) {}

SemanticModel::~SemanticModel() = default;

std::span<const std::int8_t> SemanticModel::row(std::uint32_t id) const {
    if (id >= rows_) return {};
    return {table_.data() + std::size_t{id} * kSemanticDimension, kSemanticDimension};
}

std::optional<SemanticVector> semantic_embed_text(const SemanticModel& model, std::string_view text) {
    const auto ids = model.tokenizer().encode(first_characters(text, kSemanticEmbeddedCharacters));
    if (!ids) return std::nullopt;
    std::array<float, kSemanticDimension> sum{};
    std::size_t counted = 0;
    for (const auto id : *ids) {
        if (id == kSemanticSkippedTokenId) continue;
        const auto row = model.row(id);
        if (row.empty()) continue;
        const std::int8_t* r = row.data();
        for (std::size_t i = 0; i < kSemanticDimension; ++i) sum[i] += static_cast<float>(r[i]);
        ++counted;
    }
    if (counted == 0) return std::nullopt;
    float squares = 0;
    for (float v : sum) squares += v * v;
    // Rows can cancel out, such as 5 and -5 in the same column, and a norm of 0 would make the
    // division below produce NaN.
    if (squares == 0) return std::nullopt;
    // No average is taken, since dividing by the token count would not change the direction: a sum
    // of (3, 4, 0, ...) has norm 5 and becomes (0.6, 0.8, 0, ...).
    const float norm = std::sqrt(squares);
    SemanticVector out(kSemanticDimension);
    for (std::size_t i = 0; i < kSemanticDimension; ++i) out[i] = sum[i] / norm;
    return out;
}

SemanticModelLoad SemanticModelSlot::load(const std::optional<std::filesystem::path>& folder,
                                          std::span<const SemanticModelFile> files) {
    std::lock_guard held(mu_);
    // A cached model is returned whatever `folder` and `files` say; another folder takes effect
    // only after remove has emptied the slot.
    if (cached_) return {cached_, {}};
    if (!folder) return {nullptr, SemanticModelAbsence::NoModelsDir};
    // Sizes only: the digests guard the download, and a model put in place
    // by hand must load too.
    if (!smart_model_files_present(folder, files)) return {nullptr, SemanticModelAbsence::FilesMissing};
    auto table = read_whole<std::vector<std::int8_t>>(*folder / "embeddings.i8");
    if (!table) return {nullptr, SemanticModelAbsence::TableUnreadable};
    auto tokenizer_text = read_whole<std::string>(*folder / "tokenizer.json");
    if (!tokenizer_text) {
        log::warn(kLog, "tokenizer du modèle illisible : {}", "lecture impossible");
        return {nullptr, SemanticModelAbsence::TokenizerUnreadable};
    }
    auto tokenizer = Tokenizer::from_json(*tokenizer_text);
    if (!tokenizer.ok()) {
        log::warn(kLog, "tokenizer du modèle illisible : {}", tokenizer.error().text());
        return {nullptr, SemanticModelAbsence::TokenizerUnreadable};
    }
    // Reached only once both files are read and the tokenizer is built, so the slot never holds
    // half a model.
    cached_ = std::make_shared<const SemanticModel>(std::make_shared<const Tokenizer>(std::move(*tokenizer)),
                                                    std::move(*table));
    return {cached_, {}};
}

SemanticModelSlot& semantic_model_slot() {
    static SemanticModelSlot slot;
    return slot;
}

Result<Unit> SemanticModelSlot::remove(const std::optional<std::filesystem::path>& folder) {
    // Held while the folder goes too, so no load reads a half-deleted model.
    std::lock_guard held(mu_);
    // Done before any return, so the slot is empty even when the folder is unknown or its deletion
    // fails.
    cached_.reset();
    if (!folder) return AppError::message("dossier des modèles inconnu");
    std::error_code ec;
    if (!std::filesystem::exists(*folder, ec)) return ok();
    std::filesystem::remove_all(*folder, ec);
    if (ec) return AppError::io(ec);
    return ok();
}

}  // namespace velta::search
