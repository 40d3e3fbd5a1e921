// WordPiece: the longest known prefix first, then the longest known
// continuation (with its prefix, "##" by default); a word with any part
// unknown, or longer than the limit, is the unknown token.

#include "search/tokenizer/component_fields.h"
#include "search/tokenizer/token_model.h"
#include "search/tokenizer/unicode_chars.h"

namespace velta::search::tok {

namespace {

class WordPiece final : public TokenModel {
public:
    WordPiece(Vocabulary vocab, std::string unk, std::string prefix, std::size_t max_chars)
        : vocab_(std::move(vocab)), unk_(std::move(unk)), prefix_(std::move(prefix)), max_chars_(max_chars) {}

    bool tokenize(std::u32string_view piece, std::vector<std::uint32_t>& ids) const override {
        if (piece.size() <= max_chars_) {
            const auto mark = ids.size();
            std::size_t start = 0;
            bool known = true;
            while (start < piece.size()) {
                std::optional<std::uint32_t> found;
                std::size_t end = piece.size();
                for (; end > start; --end) {
                    auto sub = utf8_from_utf32(piece.substr(start, end - start));
                    if (start > 0) sub.insert(0, prefix_);
                    if (const auto it = vocab_.find(sub); it != vocab_.end()) {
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
        const auto it = vocab_.find(std::string(token));
        if (it == vocab_.end()) return std::nullopt;
        return it->second;
    }

private:
    Vocabulary vocab_;
    std::string unk_;
    std::string prefix_;
    std::size_t max_chars_;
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
