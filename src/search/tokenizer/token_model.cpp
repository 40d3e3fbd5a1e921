/*
 * Holds what the token models share: reading the vocabulary, looking up ids and choosing the model
 * by its type. The models themselves are built by the functions this dispatches to.
 */
#include "search/tokenizer/token_model.h"

#include <fmt/format.h>

#include "search/tokenizer/component_fields.h"

namespace velta::search::tok {

Result<Vocabulary> vocabulary_from_json(const json::Value& v) {
    const auto* obj = v.if_object();
    if (!obj) return AppError::parse("vocab is not an object");
    Vocabulary vocab;
    vocab.reserve(obj->size());
    for (const auto& m : *obj) {
        const auto* id = m.value.if_uint();
        // Ids are stored in 32 bits, so a larger one is refused here and not cut short by the cast
        // below.
        if (!id || *id > UINT32_MAX) return AppError::parse(fmt::format("vocab entry \"{}\" has no valid id", m.key));
        vocab.emplace(m.key, static_cast<std::uint32_t>(*id));
    }
    return vocab;
}

std::optional<std::vector<std::uint32_t>> byte_fallback_ids(std::string_view text, const Vocabulary& vocab) {
    std::vector<std::uint32_t> ids;
    ids.reserve(text.size());
    // The bytes must be unsigned for the hex form to have two digits: U+00E9 is C3 A9 in UTF-8 and
    // looks up "<0xC3>" and "<0xA9>". One missing token discards the whole result.
    for (unsigned char b : text) {
        const auto it = vocab.find(fmt::format("<0x{:02X}>", b));
        if (it == vocab.end()) return std::nullopt;
        ids.push_back(it->second);
    }
    return ids;
}

Result<std::unique_ptr<const TokenModel>> token_model_from_json(const json::Value& v) {
    VELTA_ASSIGN_OR_RETURN(const auto type, type_of(v, "model"));
    if (type == "WordPiece") return wordpiece_from_json(v);
    if (type == "Unigram") return unigram_from_json(v);
    if (type == "BPE") return bpe_from_json(v);
    return unsupported("model", type);
}

std::optional<std::uint32_t> vocabulary_id(const Vocabulary& vocab, std::string_view token) {
    // The map hashes std::string keys only, so looking up a view needs a temporary string.
    const auto it = vocab.find(std::string(token));
    if (it == vocab.end()) return std::nullopt;
    return it->second;
}

}  // namespace velta::search::tok
