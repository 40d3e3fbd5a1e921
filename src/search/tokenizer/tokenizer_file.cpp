/*
 * Loads a tokenizer from JSON and encodes text with it. Loading builds the parts in order of
 * dependence, with the normaliser before the added tokens that are passed through it. Encoding
 * turns the text into segments: added tokens are cut out of the raw text, the remaining segments
 * are normalised, and a second cut looks for the tokens meant for normalised text. Segments that
 * carry an id go straight to the output, while the others pass through the pre-tokeniser and the
 * model. Truncation and padding then work on the finished list of ids.
 */
#include <fmt/format.h>
#include <unicode/uchar.h>

#include "json/parse.h"
#include "search/tokenizer/component_fields.h"
#include "search/tokenizer/normalizers.h"
#include "search/tokenizer/pre_tokenizers.h"
#include "search/tokenizer/token_model.h"
#include "search/tokenizer/tokenizer.h"
#include "search/tokenizer/unicode_chars.h"

namespace velta::search {

namespace tok {

// The file's added tokens: found in the text before the model sees it, and
// encoded as their own id. Tokens marked "normalized" are looked for in the
// normalised text, the others in the raw text.
struct AddedTokens {
    struct Entry {
        std::u32string content;
        std::uint32_t id = 0;
        bool single_word = false, lstrip = false, rstrip = false;
    };
    std::vector<Entry> raw;
    std::vector<Entry> normalized;
};

namespace {

// Decides the word boundaries for single_word tokens. Letters and digits of all scripts count, as
// ICU classifies them, and so does the underscore.
bool is_word_char(char32_t c) { return c == '_' || u_isalnum(static_cast<UChar32>(c)); }

struct Segment {
    std::u32string text;
    std::optional<std::uint32_t> id;  // set for an added token
    bool at_start = false;
};

// Cuts the plain segments at the leftmost, then longest, occurrence of an added token.
std::vector<Segment> split_added(std::vector<Segment> segments, const std::vector<AddedTokens::Entry>& tokens) {
    if (tokens.empty()) return segments;
    std::vector<Segment> out;
    for (auto& seg : segments) {
        // Segments that already have an id pass through untouched, so the second call cannot cut
        // into a token found by the first.
        if (seg.id) {
            out.push_back(std::move(seg));
            continue;
        }
        const auto& t = seg.text;
        std::size_t plain_from = 0, at = 0;
        bool first = seg.at_start;
        // Emits the plain text gathered since the last token, if there is any. It clears first
        // even when it emits nothing, so text that follows a token at offset 0 is not taken for
        // the start of the whole text.
        auto flush = [&](std::size_t until) {
            if (until > plain_from) out.push_back({t.substr(plain_from, until - plain_from), std::nullopt, first});
            first = false;
        };
        while (at < t.size()) {
            const AddedTokens::Entry* hit = nullptr;
            for (const auto& e : tokens) {
                // Empty content is skipped because it would match everywhere without moving on.
                // Near the end of the text, compare sees fewer characters than the token has and
                // so reports a difference.
                if (e.content.empty() || t.compare(at, e.content.size(), e.content) != 0) continue;
                // A neighbouring word character rules out this entry only, and a shorter token may
                // still match at the same place. With a single-word token "cat", "a cat." has a
                // hit and "cats" has none.
                if (e.single_word) {
                    const bool before = at > 0 && is_word_char(t[at - 1]);
                    const auto end = at + e.content.size();
                    const bool after = end < t.size() && is_word_char(t[end]);
                    if (before || after) continue;
                }
                // The strict comparison lets the entry listed first win among those of equal
                // length.
                if (!hit || e.content.size() > hit->content.size()) hit = &e;
            }
            if (!hit) {
                ++at;
                continue;
            }
            std::size_t b = at, e = at + hit->content.size();
            // The token swallows white space to its left, but not past plain_from, which is where
            // the previous token ended. With lstrip on "<m>", "hi <m> yo" gives "hi", "<m>" and "
            // yo".
            if (hit->lstrip)
                while (b > plain_from && tok::is_white_space(t[b - 1])) --b;
            if (hit->rstrip)
                while (e < t.size() && tok::is_white_space(t[e])) ++e;
            flush(b);
            out.push_back({hit->content, hit->id, false});
            first = false;
            // The search resumes after the token and any white space it took, so matches never
            // overlap.
            plain_from = at = e;
        }
        flush(t.size());
    }
    return out;
}

Result<AddedTokens> added_tokens_from_json(const json::Value* list, const Normalizer* normalizer) {
    AddedTokens added;
    if (!list || list->is_null()) return added;
    if (!list->is_array()) return AppError::parse("added_tokens is not a list");
    for (const auto& t : list->as_array()) {
        const auto* id = t.find("id");
        const auto* content = t.find("content");
        if (!id || !id->if_uint() || !content || !content->is_string())
            return AppError::parse("added token without id or content");
        AddedTokens::Entry e;
        e.id = static_cast<std::uint32_t>(*id->if_uint());
        e.content = utf32_from_utf8(content->as_string());
        VELTA_ASSIGN_OR_RETURN(e.single_word, bool_field(t, "single_word", false));
        VELTA_ASSIGN_OR_RETURN(e.lstrip, bool_field(t, "lstrip", false));
        VELTA_ASSIGN_OR_RETURN(e.rstrip, bool_field(t, "rstrip", false));
        VELTA_ASSIGN_OR_RETURN(const bool special, bool_field(t, "special", false));
        // When "normalized" is unset, special tokens are looked for in the raw text and the others
        // in the normalised text.
        VELTA_ASSIGN_OR_RETURN(const bool norm, bool_field(t, "normalized", !special));
        if (norm) {
            // The content must go through the same normaliser as the text it is searched in. If
            // that lowercases, "[NEW]" in the file has to be looked for as "[new]".
            if (normalizer) normalizer->normalize(e.content);
            added.normalized.push_back(std::move(e));
        } else {
            added.raw.push_back(std::move(e));
        }
    }
    return added;
}

// An absent or null member gives an empty optional, meaning no truncation. An object without
// "max_length" does truncate, at the default of 512.
Result<std::optional<Tokenizer::Truncation>> truncation_from_json(const json::Value* v) {
    if (!v || v->is_null()) return std::optional<Tokenizer::Truncation>{};
    if (!v->is_object()) return AppError::parse("truncation is not an object");
    Tokenizer::Truncation t;
    VELTA_ASSIGN_OR_RETURN(const auto max, uint_field(*v, "max_length", 512));
    t.max_length = max;
    VELTA_ASSIGN_OR_RETURN(const auto direction, string_field(*v, "direction", "Right"));
    if (direction != "Right" && direction != "Left") return unsupported("truncation direction", direction);
    t.from_left = direction == "Left";
    return std::optional<Tokenizer::Truncation>{t};
}

Result<std::optional<Tokenizer::Padding>> padding_from_json(const json::Value* v) {
    if (!v || v->is_null()) return std::optional<Tokenizer::Padding>{};
    if (!v->is_object()) return AppError::parse("padding is not an object");
    Tokenizer::Padding p;
    // The strategy is either an object with a "Fixed" length or the string "BatchLongest". The
    // latter, like a missing or null strategy, leaves fixed empty, so the target starts from the
    // length of the ids.
    if (const auto* s = v->find("strategy"); s && !s->is_null()) {
        if (const auto* fixed = s->find("Fixed"); fixed && fixed->if_uint()) {
            p.fixed = *fixed->if_uint();
        } else if (!(s->is_string() && s->as_string() == "BatchLongest")) {
            return AppError::parse("padding strategy is neither BatchLongest nor Fixed");
        }
    }
    VELTA_ASSIGN_OR_RETURN(p.multiple_of, uint_field(*v, "pad_to_multiple_of", 0));
    VELTA_ASSIGN_OR_RETURN(const auto pad_id, uint_field(*v, "pad_id", 0));
    p.pad_id = static_cast<std::uint32_t>(pad_id);
    VELTA_ASSIGN_OR_RETURN(const auto direction, string_field(*v, "direction", "Right"));
    if (direction != "Right" && direction != "Left") return unsupported("padding direction", direction);
    p.on_left = direction == "Left";
    return std::optional<Tokenizer::Padding>{p};
}

}  // namespace
}  // namespace tok

// These are defaulted here and not in the header because the header only declares the component
// types, and the unique_ptr members need them complete to destroy them.
Tokenizer::Tokenizer() = default;
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_json(std::string_view json_text) {
    VELTA_ASSIGN_OR_RETURN(const auto doc, json::parse(json_text));
    if (!doc.is_object()) return AppError::parse("tokenizer file is not an object");
    Tokenizer t;
    if (const auto* n = doc.find("normalizer")) {
        VELTA_ASSIGN_OR_RETURN(t.normalizer_, tok::normalizer_from_json(*n));
    }
    if (const auto* p = doc.find("pre_tokenizer")) {
        VELTA_ASSIGN_OR_RETURN(t.pre_tokenizer_, tok::pre_tokenizer_from_json(*p));
    }
    const auto* model = doc.find("model");
    if (!model) return AppError::parse("tokenizer file without a model");
    VELTA_ASSIGN_OR_RETURN(t.model_, tok::token_model_from_json(*model));
    // Needs the normaliser that was built above. With none configured the pointer is null, and the
    // contents are kept as written.
    VELTA_ASSIGN_OR_RETURN(auto added, tok::added_tokens_from_json(doc.find("added_tokens"), t.normalizer_.get()));
    t.added_ = std::make_unique<const tok::AddedTokens>(std::move(added));
    VELTA_ASSIGN_OR_RETURN(t.truncation_, tok::truncation_from_json(doc.find("truncation")));
    VELTA_ASSIGN_OR_RETURN(t.padding_, tok::padding_from_json(doc.find("padding")));
    // The post-processor only adds special tokens and the decoder only turns
    // ids back into text: neither changes the ids of an encoding without
    // special tokens, so any kind is accepted.
    return t;
}

std::optional<std::vector<std::uint32_t>> Tokenizer::encode(std::string_view text) const {
    // Starts with one segment that holds the whole text and is marked as its start. Later cuts
    // pass the mark on only to plain text that still begins there.
    std::vector<tok::Segment> segments{{tok::utf32_from_utf8(text), std::nullopt, true}};
    segments = tok::split_added(std::move(segments), added_->raw);
    for (auto& s : segments)
        if (!s.id && normalizer_) normalizer_->normalize(s.text);
    segments = tok::split_added(std::move(segments), added_->normalized);

    std::vector<std::uint32_t> ids;
    for (const auto& s : segments) {
        if (s.id) {
            ids.push_back(*s.id);
            continue;
        }
        // Nothing is left to encode (a prefix a pre-tokeniser would add
        // does not make a token of its own).
        if (s.text.empty()) continue;
        // Without a pre-tokeniser the segment reaches the model as a single piece.
        std::vector<tok::Piece> pieces{{s.text, s.at_start}};
        if (pre_tokenizer_) pre_tokenizer_->split(pieces);
        for (const auto& p : pieces)
            if (!model_->tokenize(p.text, ids)) return std::nullopt;
    }
    if (truncation_ && ids.size() > truncation_->max_length) {
        // Dropping from the left keeps the last ids: with max_length 3, the ids 1 2 3 4 5 become 3
        // 4 5, and otherwise 1 2 3.
        if (truncation_->from_left)
            ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(truncation_->max_length));
        else
            ids.resize(truncation_->max_length);
    }
    if (padding_) {
        std::size_t target = padding_->fixed.value_or(ids.size());
        // Rounds the target up to the next multiple: 5 ids with multiple_of 8 give 5 + (8 - 5) =
        // 8. This runs after truncation, so the padded result can be longer than max_length.
        if (padding_->multiple_of > 0 && target % padding_->multiple_of != 0)
            target += padding_->multiple_of - target % padding_->multiple_of;
        // Padding only adds ids, so a list longer than a fixed target keeps its length.
        if (ids.size() < target) {
            const auto missing = target - ids.size();
            ids.insert(padding_->on_left ? ids.begin() : ids.end(), missing, padding_->pad_id);
        }
    }
    return ids;
}

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
    // Asks the model alone; the list of added tokens is not consulted.
    return model_->token_to_id(token);
}

}  // namespace velta::search
