#pragma once
// A tokenizer read from a "tokenizer.json" file of the tokenizer library's
// format: its added tokens, normaliser, pre-tokeniser, model, truncation and
// padding. Immutable once built; encoding is safe from several threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velta::search {

namespace tok {
class Normalizer;
class PreTokenizer;
class TokenModel;
struct AddedTokens;
}  // namespace tok

class Tokenizer {
public:
    // Fails on malformed JSON and on any component this reader does not know,
    // naming it.
    static Result<Tokenizer> from_json(std::string_view json_text);

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    // The ids of `text`, without special tokens (a post-processor's
    // additions are never made); truncation and padding as the file sets
    // them. None when the model cannot encode the text.
    std::optional<std::vector<std::uint32_t>> encode(std::string_view text) const;

    std::optional<std::uint32_t> token_to_id(std::string_view token) const;

    struct Truncation {
        std::size_t max_length = 0;
        bool from_left = false;  // "direction": "Left" keeps the end
    };
    struct Padding {
        std::optional<std::size_t> fixed;  // none: as long as the text ("BatchLongest")
        std::size_t multiple_of = 0;       // 0: none
        std::uint32_t pad_id = 0;
        bool on_left = false;
    };

private:
    Tokenizer();
    std::unique_ptr<const tok::AddedTokens> added_;
    std::unique_ptr<const tok::Normalizer> normalizer_;
    std::unique_ptr<const tok::PreTokenizer> pre_tokenizer_;
    std::unique_ptr<const tok::TokenModel> model_;
    std::optional<Truncation> truncation_;
    std::optional<Padding> padding_;
};

}  // namespace velta::search
