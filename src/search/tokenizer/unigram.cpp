// Unigram: the segmentation of a piece whose token scores sum highest
// (Viterbi over the characters). A character no token starts with costs the
// lowest score less ten and is unknown; neighbouring unknowns are one token.

#include <algorithm>
#include <limits>

#include "search/tokenizer/component_fields.h"
#include "search/tokenizer/token_model.h"
#include "search/tokenizer/unicode_chars.h"

namespace velta::search::tok {

namespace {

constexpr double kUnknownPenalty = 10.0;

class Unigram final : public TokenModel {
public:
    Unigram(Vocabulary vocab, std::vector<double> scores, std::optional<std::uint32_t> unk_id, bool byte_fallback,
            std::size_t longest)
        : vocab_(std::move(vocab)), scores_(std::move(scores)), unk_id_(unk_id), byte_fallback_(byte_fallback),
          longest_(longest) {
        double lowest = std::numeric_limits<double>::max();
        for (double s : scores_) lowest = std::min(lowest, s);
        // With a lowest score of -12.5 an unknown character costs -22.5. An empty vocabulary gives
        // -10, as the initial maximum would otherwise remain.
        unknown_score_ = (scores_.empty() ? 0.0 : lowest) - kUnknownPenalty;
    }

    // Appends to ids without clearing it. A forward pass finds the best way to reach each
    // position, a backward walk recovers the path, and the ids are emitted after unknown runs are
    // joined.
    bool tokenize(std::u32string_view piece, std::vector<std::uint32_t>& ids) const override {
        const std::size_t n = piece.size();
        if (n == 0) return true;
        struct Node {
            double score = 0;
            std::size_t from = 0;
            std::optional<std::uint32_t> id;  // none: unknown
            bool reached = false;
        };
        // best[i] describes the best path over the first i characters. Steps only go forward, so
        // best[start] is final once the loop reaches it. With a at -1, b at -2 and ab at -2.5,
        // best[2] is first -2.5 through ab; a then b gives -3 and does not replace it.
        std::vector<Node> best(n + 1);
        best[0].reached = true;
        for (std::size_t start = 0; start < n; ++start) {
            if (!best[start].reached) continue;
            bool single = false;
            // No token is longer than longest_, so the work grows with n times longest_ rather
            // than with n squared.
            const std::size_t limit = std::min(n - start, longest_);
            std::string sub;
            for (std::size_t len = 1; len <= limit; ++len) {
                append_utf8(sub, piece[start + len - 1]);
                const auto it = vocab_.find(sub);
                if (it == vocab_.end()) continue;
                if (len == 1) single = true;
                const double cand = best[start].score + scores_[it->second];
                auto& node = best[start + len];
                // Ties keep the first path found.
                if (!node.reached || cand > node.score) node = {cand, start, it->second, true};
            }
            // Only a one-character token rules out the unknown step; a longer token starting here
            // does not. Either way start + 1 is reached, so the end always is too. With only ab in
            // the vocabulary, ac still gets through as two unknown characters.
            if (!single) {
                const double cand = best[start].score + unknown_score_;
                auto& node = best[start + 1];
                if (!node.reached || cand > node.score) node = {cand, start, std::nullopt, true};
            }
        }
        // Back from the end, then unknown neighbours joined.
        struct Token {
            std::size_t b, e;
            std::optional<std::uint32_t> id;
        };
        std::vector<Token> path;
        // Each from is smaller than its own position, so the walk ends at 0, having collected the
        // tokens last to first.
        for (std::size_t at = n; at > 0; at = best[at].from) path.push_back({best[at].from, at, best[at].id});
        std::reverse(path.begin(), path.end());
        std::vector<Token> fused;
        for (const auto& t : path) {
            // A known token, two unknown characters and another known token become three entries,
            // so the run yields one unknown id instead of two.
            if (!t.id && !fused.empty() && !fused.back().id)
                fused.back().e = t.e;
            else
                fused.push_back(t);
        }
        for (const auto& t : fused) {
            if (t.id) {
                ids.push_back(*t.id);
                continue;
            }
            if (byte_fallback_) {
                // The offsets count characters, as substr expects here. If no byte ids come back,
                // the run falls through to the unknown id.
                if (auto bytes = byte_fallback_ids(utf8_from_utf32(piece.substr(t.b, t.e - t.b)), vocab_)) {
                    ids.insert(ids.end(), bytes->begin(), bytes->end());
                    continue;
                }
            }
            // Without an unknown id the piece cannot be expressed, which the caller learns from
            // false.
            if (!unk_id_) return false;
            ids.push_back(*unk_id_);
        }
        return true;
    }

    std::optional<std::uint32_t> token_to_id(std::string_view token) const override {
        return vocabulary_id(vocab_, token);
    }

private:
    Vocabulary vocab_;
    // Indexed by the ids stored in vocab_, so it must cover every one of them.
    std::vector<double> scores_;  // by id
    std::optional<std::uint32_t> unk_id_;
    bool byte_fallback_;
    std::size_t longest_;  // characters of the longest token
    double unknown_score_ = 0;
};

}  // namespace

Result<std::unique_ptr<const TokenModel>> unigram_from_json(const json::Value& v) {
    const auto* list = v.find("vocab");
    if (!list || !list->is_array()) return AppError::parse("Unigram without a vocab list");
    Vocabulary vocab;
    std::vector<double> scores;
    std::size_t longest = 1;
    for (const auto& entry : list->as_array()) {
        const auto* pair = entry.if_array();
        if (!pair || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].is_number())
            return AppError::parse("Unigram vocab entry is not [piece, score]");
        const auto id = static_cast<std::uint32_t>(scores.size());
        const auto& token = (*pair)[0].as_string();
        // The first of a repeated piece keeps its id.
        vocab.emplace(token, id);
        // Pushed for repeated pieces too, because an id is a position in the list. For a, a, b the
        // second a still takes slot 1, and b gets id 2 with its own score.
        scores.push_back((*pair)[1].number());
        // Counted in characters, the unit tokenize uses for its limit; bytes would overstate
        // non-ASCII tokens.
        longest = std::max(longest, utf32_from_utf8(token).size());
    }
    std::optional<std::uint32_t> unk_id;
    if (const auto* u = v.find("unk_id"); u && !u->is_null()) {
        // Compared with the number of scores, since repeats can leave vocab with fewer entries
        // than the list. A missing or null unk_id is accepted and means there is no unknown token.
        if (!u->if_uint() || *u->if_uint() >= scores.size()) return AppError::parse("Unigram unk_id out of the vocab");
        unk_id = static_cast<std::uint32_t>(*u->if_uint());
    }
    VELTA_ASSIGN_OR_RETURN(const bool byte_fallback, bool_field(v, "byte_fallback", false));
    return std::unique_ptr<const TokenModel>(
        std::make_unique<Unigram>(std::move(vocab), std::move(scores), unk_id, byte_fallback, longest));
}

}  // namespace velta::search::tok
