// BPE: a piece starts as its characters (with the continuation prefix and
// the end-of-word suffix where the file has them) and the known pair of
// lowest rank is merged, leftmost first, until no known pair is left.

#include <fmt/format.h>

#include <map>

#include "search/tokenizer/component_fields.h"
#include "search/tokenizer/token_model.h"
#include "search/tokenizer/unicode_chars.h"

namespace velta::search::tok {

namespace {

struct Merge {
    std::uint32_t rank;
    std::uint32_t id;  // of the merged token
};

// The order of the pair matters: (1, 2) gives 0x100000002 and (2, 1) gives 0x200000001, and no two
// pairs share a key.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

class Bpe final : public TokenModel {
public:
    struct Options {
        std::optional<std::string> unk;
        std::string prefix;
        std::string suffix;
        bool fuse_unk = false;
        bool byte_fallback = false;
        bool ignore_merges = false;
    };

    Bpe(Vocabulary vocab, std::unordered_map<std::uint64_t, Merge> merges, Options o)
        : vocab_(std::move(vocab)), merges_(std::move(merges)), o_(std::move(o)) {}

    // Appends the ids of `piece`, and returns false only when a character needs the unknown token
    // and the vocab lacks it. The work happens in `symbols`, so a failed call leaves `ids` as it
    // was.
    bool tokenize(std::u32string_view piece, std::vector<std::uint32_t>& ids) const override {
        if (piece.empty()) return true;
        // Tries the whole piece, without prefix or suffix, as one token; a piece not in the vocab
        // still goes through the merges below.
        if (o_.ignore_merges) {
            if (const auto it = vocab_.find(utf8_from_utf32(piece)); it != vocab_.end()) {
                ids.push_back(it->second);
                return true;
            }
        }
        std::vector<std::uint32_t> symbols;
        symbols.reserve(piece.size());
        std::optional<std::uint32_t> unk_id;
        if (o_.unk) {
            const auto it = vocab_.find(*o_.unk);
            if (it != vocab_.end()) unk_id = it->second;
        }
        // An unknown character is held back one step so that a run can be fused. For "a", two
        // unknown characters and "b", fuse_unk gives a, unk, b; without it the second unknown
        // first writes out the one before, giving a, unk, unk, b.
        bool pending_unk = false;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            // With prefix "##" and suffix "_", "abc" is looked up as "a", "##b" and "##c_"; a
            // piece of one character gets the suffix alone.
            std::string s = utf8_of(piece[i]);
            if (i > 0) s.insert(0, o_.prefix);
            if (i + 1 == piece.size()) s += o_.suffix;
            if (const auto it = vocab_.find(s); it != vocab_.end()) {
                if (pending_unk) symbols.push_back(*unk_id);
                pending_unk = false;
                symbols.push_back(it->second);
                continue;
            }
            if (o_.byte_fallback) {
                // The fallback takes the bare character, without prefix or suffix; when it gives
                // no ids, the character is handled as unknown.
                if (auto bytes = byte_fallback_ids(utf8_of(piece[i]), vocab_)) {
                    if (pending_unk) symbols.push_back(*unk_id);
                    pending_unk = false;
                    symbols.insert(symbols.end(), bytes->begin(), bytes->end());
                    continue;
                }
            }
            if (!o_.unk) continue;  // no unknown token: the character is dropped
            if (!unk_id) return false;
            if (pending_unk && !o_.fuse_unk) symbols.push_back(*unk_id);
            pending_unk = true;
        }
        if (pending_unk) symbols.push_back(*unk_id);

        // Each round scans the pairs again, since a merge creates new neighbours. With (o, w) at
        // rank 0, (l, o) at rank 1 and (l, ow) at rank 2, "l o w" becomes "l ow" and then "low";
        // (l, o) never gets its turn. A merge shortens the list by one, so the loop ends.
        while (symbols.size() > 1) {
            std::size_t at = symbols.size();
            Merge chosen{UINT32_MAX, 0};
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
                const auto it = merges_.find(pair_key(symbols[i], symbols[i + 1]));
                // The strict comparison keeps the leftmost place when the same pair occurs twice.
                if (it != merges_.end() && it->second.rank < chosen.rank) {
                    chosen = it->second;
                    at = i;
                }
            }
            if (at == symbols.size()) break;
            symbols[at] = chosen.id;
            symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
        ids.insert(ids.end(), symbols.begin(), symbols.end());
        return true;
    }

    std::optional<std::uint32_t> token_to_id(std::string_view token) const override {
        return vocabulary_id(vocab_, token);
    }

private:
    Vocabulary vocab_;
    std::unordered_map<std::uint64_t, Merge> merges_;
    Options o_;
};

// "a b", or ["a", "b"] in newer files.
Result<std::pair<std::string, std::string>> merge_pair(const json::Value& m) {
    if (const auto* s = m.if_string()) {
        // The search starts at 1 so that a left token may begin with a space: " a b" splits into "
        // a" and "b".
        const auto space = s->find(' ', 1);
        if (space == std::string::npos) return AppError::parse(fmt::format("merge \"{}\" is not a pair", *s));
        return std::pair{s->substr(0, space), s->substr(space + 1)};
    }
    const auto* a = m.if_array();
    if (a && a->size() == 2 && (*a)[0].is_string() && (*a)[1].is_string())
        return std::pair{(*a)[0].as_string(), (*a)[1].as_string()};
    return AppError::parse("merge is not a pair");
}

}  // namespace

Result<std::unique_ptr<const TokenModel>> bpe_from_json(const json::Value& v) {
    const auto* vocab_json = v.find("vocab");
    if (!vocab_json) return AppError::parse("BPE without a vocab");
    VELTA_ASSIGN_OR_RETURN(auto vocab, vocabulary_from_json(*vocab_json));
    // Dropout skips merges at random, while tokenize applies them deterministically; null and 0
    // mean no dropout and are accepted.
    if (const auto* dropout = v.find("dropout"); dropout && !dropout->is_null() && dropout->number() != 0.0)
        return AppError::parse("BPE dropout is not supported");
    Bpe::Options o;
    if (const auto* unk = v.find("unk_token"); unk && unk->is_string()) o.unk = unk->as_string();
    VELTA_ASSIGN_OR_RETURN(o.prefix, string_field(v, "continuing_subword_prefix", ""));
    VELTA_ASSIGN_OR_RETURN(o.suffix, string_field(v, "end_of_word_suffix", ""));
    VELTA_ASSIGN_OR_RETURN(o.fuse_unk, bool_field(v, "fuse_unk", false));
    VELTA_ASSIGN_OR_RETURN(o.byte_fallback, bool_field(v, "byte_fallback", false));
    VELTA_ASSIGN_OR_RETURN(o.ignore_merges, bool_field(v, "ignore_merges", false));

    std::unordered_map<std::uint64_t, Merge> merges;
    if (const auto* list = v.find("merges"); list && !list->is_null()) {
        if (!list->is_array()) return AppError::parse("BPE merges is not a list");
        std::uint32_t rank = 0;
        for (const auto& m : list->as_array()) {
            VELTA_ASSIGN_OR_RETURN(const auto pair, merge_pair(m));
            const auto& [a, b] = pair;
            std::string joined = a;
            // The right part loses its continuation prefix, as it no longer stands alone: with
            // "##", "a" and "##b" join to "ab", and "##a" and "##b" to "##ab".
            joined += std::string_view(b).starts_with(o.prefix) ? b.substr(o.prefix.size()) : b;
            const auto ia = vocab.find(a), ib = vocab.find(b), ij = vocab.find(joined);
            if (ia == vocab.end() || ib == vocab.end() || ij == vocab.end())
                return AppError::parse(fmt::format("merge \"{} {}\" names a token outside the vocab", a, b));
            // The first of a repeated pair keeps its rank.
            merges.emplace(pair_key(ia->second, ib->second), Merge{rank, ij->second});
            // Repeated pairs advance the rank too, so a rank is the entry's position in the list.
            ++rank;
        }
    }
    return std::unique_ptr<const TokenModel>(std::make_unique<Bpe>(std::move(vocab), std::move(merges), std::move(o)));
}

}  // namespace velta::search::tok
