#pragma once
// The model of a tokenizer file, which turns one pre-tokenised piece into
// token ids: WordPiece, Unigram or BPE.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "json/value.h"

namespace velta::search::tok {

using Vocabulary = std::unordered_map<std::string, std::uint32_t>;

class TokenModel {
public:
    virtual ~TokenModel() = default;
    // Appends the ids of `piece`; false when the model cannot encode it
    // (an unknown character and no usable unknown token).
    virtual bool tokenize(std::u32string_view piece, std::vector<std::uint32_t>& ids) const = 0;
    virtual std::optional<std::uint32_t> token_to_id(std::string_view token) const = 0;
};

// A {token: id} object.
Result<Vocabulary> vocabulary_from_json(const json::Value& v);
// The id of `token` in `vocab`, if it has one.
std::optional<std::uint32_t> vocabulary_id(const Vocabulary& vocab, std::string_view token);

Result<std::unique_ptr<const TokenModel>> wordpiece_from_json(const json::Value& v);
Result<std::unique_ptr<const TokenModel>> unigram_from_json(const json::Value& v);
Result<std::unique_ptr<const TokenModel>> bpe_from_json(const json::Value& v);

// By the model's "type".
Result<std::unique_ptr<const TokenModel>> token_model_from_json(const json::Value& v);

// The "<0xAB>" tokens of the bytes of `text`, when every one is known.
std::optional<std::vector<std::uint32_t>> byte_fallback_ids(std::string_view text, const Vocabulary& vocab);

}  // namespace velta::search::tok
