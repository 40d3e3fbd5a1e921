// WordPiece: the longest known prefix first, then the longest known
// continuation (with its prefix, "##" by default); a word with any part
// unknown, or longer than the limit, is the unknown token.

#include <algorithm>

#include "search/tokenizer/component_fields.h"
#include "search/tokenizer/token_model.h"
#include "search/tokenizer/unicode_chars.h"

namespace velta::search::tok {

namespace {

class WordPiece final : public TokenModel {
public:
    WordPiece(Vocabulary vocab, std::string unk, std::string prefix, std::size_t max_chars)
        : vocab_(std::move(vocab)), unk_(std::move(unk)), prefix_(std::move(prefix)), max_chars_(max_chars) {
        const auto prefix_chars = utf32_from_utf8(prefix_).size();
        for (const auto& [token, id] : vocab_) {
            auto chars = utf32_from_utf8(token).size();
            if (chars > prefix_chars && token.starts_with(prefix_)) chars -= prefix_chars;
            longest_ = std::max(longest_, chars);
        }
    }

    bool tokenize(std::u32string_view piece, std::vector<std::uint32_t>& ids) const override {
        if (piece.size() <= max_chars_) {
            // The piece in UTF-8 once, with where each character starts, so
            // each candidate is a slice; no candidate is longer than the
            // longest token.
            std::string utf8;
            std::vector<std::size_t> at{0};
            for (char32_t c : piece) {
                append_utf8(utf8, c);
                at.push_back(utf8.size());
            }
            const auto mark = ids.size();
            std::string candidate;
            std::size_t start = 0;
            bool known = true;
            while (start < piece.size()) {
                std::optional<std::uint32_t> found;
                std::size_t end = std::min(piece.size(), start + longest_);
                for (; end > start; --end) {
                    candidate.assign(start > 0 ? prefix_ : std::string());
                    candidate.append(utf8, at[start], at[end] - at[start]);
                    if (const auto it = vocab_.find(candidate); it != vocab_.end()) {
                        found = it->second;
                        break;
                    }
                }
                if (!found) {
                    known = false;
                    break;
                }
                ids.push_back(*found);
                start = end;
            }
            if (known) return true;
            ids.resize(mark);
        }
        const auto unk = vocab_.find(unk_);
        if (unk == vocab_.end()) return false;
        ids.push_back(unk->second);
        return true;
    }

    std::optional<std::uint32_t> token_to_id(std::string_view token) const override {
        return vocabulary_id(vocab_, token);
    }

private:
    Vocabulary vocab_;
    std::string unk_;
    std::string prefix_;
    std::size_t max_chars_;
    std::size_t longest_ = 1;  // characters of the longest token, its prefix left out
};

}  // namespace

Result<std::unique_ptr<const TokenModel>> wordpiece_from_json(const json::Value& v) {
    const auto* vocab = v.find("vocab");
    if (!vocab) return AppError::parse("WordPiece without a vocab");
    VELTA_ASSIGN_OR_RETURN(auto words, vocabulary_from_json(*vocab));
    VELTA_ASSIGN_OR_RETURN(auto unk, string_field(v, "unk_token", "[UNK]"));
    VELTA_ASSIGN_OR_RETURN(auto prefix, string_field(v, "continuing_subword_prefix", "##"));
    VELTA_ASSIGN_OR_RETURN(const auto max_chars, uint_field(v, "max_input_chars_per_word", 100));
    return std::unique_ptr<const TokenModel>(
        std::make_unique<WordPiece>(std::move(words), std::move(unk), std::move(prefix), max_chars));
}

}  // namespace velta::search::tok
