/*
 * Cuts text into the pieces that a model encodes one by one. A splitter finds delimiters, by
 * character test or by pattern, and split_piece turns their spans into new pieces according to a
 * SplitBehavior. The classes apply this to every piece through split_each, which replaces the
 * caller's vector, so the steps of a Sequence refine each other's output. The at_start flag
 * travels with the pieces because Metaspace may add its prefix only at the start of the whole
 * text. The factory at the end maps JSON types to these classes and their options.
 */
#include "search/tokenizer/pre_tokenizers.h"

#include <algorithm>

#include "search/tokenizer/component_fields.h"
#include "search/tokenizer/text_pattern.h"
#include "search/tokenizer/unicode_chars.h"

namespace velta::search::tok {

Result<SplitBehavior> split_behavior_from_name(std::string_view name) {
    if (name == "Removed") return SplitBehavior::Removed;
    if (name == "Isolated") return SplitBehavior::Isolated;
    if (name == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
    if (name == "MergedWithNext") return SplitBehavior::MergedWithNext;
    if (name == "Contiguous") return SplitBehavior::Contiguous;
    return unsupported("split behavior", name);
}

// Works in three stages: cover the text with parts, merge or drop parts by behavior, then copy out
// the text. The spans must be sorted, must not overlap and must lie within the piece, because the
// gaps are computed from the end of the span before.
std::vector<Piece> split_piece(const Piece& piece, const std::vector<std::pair<std::size_t, std::size_t>>& spans,
                               SplitBehavior behavior, bool invert) {
    struct Part {
        std::size_t b, e;
        bool delimiter;
    };
    // The whole text as alternating runs of delimiters and the rest.
    std::vector<Part> parts;
    std::size_t at = 0;
    for (const auto& [b, e] : spans) {
        // The gap before a span takes the opposite role to the span itself, and invert swaps the
        // two. Adjacent spans leave no gap and stay separate parts, so "--" matched one character
        // at a time gives two delimiters.
        if (b > at) parts.push_back({at, b, invert});
        parts.push_back({b, e, !invert});
        at = e;
    }
    if (at < piece.text.size()) parts.push_back({at, piece.text.size(), invert});

    std::vector<std::pair<std::size_t, std::size_t>> kept;
    // Tells whether the part handled last was a delimiter. Its starting value has no effect,
    // because the merging branches also require kept to hold something.
    bool previous = false;
    switch (behavior) {
        case SplitBehavior::Removed:
            for (const auto& p : parts)
                if (!p.delimiter) kept.emplace_back(p.b, p.e);
            break;
        case SplitBehavior::Isolated:
            for (const auto& p : parts) kept.emplace_back(p.b, p.e);
            break;
        case SplitBehavior::MergedWithPrevious:
            // A delimiter joins the piece before it, unless that piece was a delimiter too.
            for (const auto& p : parts) {
                // With "-" as delimiter, "a--b" gives "a-", "-" and "b": the second dash follows a
                // delimiter and so stands alone. A delimiter at the very start has nothing to join
                // and also becomes its own piece.
                if (p.delimiter && !previous && !kept.empty())
                    kept.back().second = p.e;
                else
                    kept.emplace_back(p.b, p.e);
                previous = p.delimiter;
            }
            break;
        case SplitBehavior::MergedWithNext:
            // Walks backwards so that "the next part" is the one just stored, which mirrors the
            // case above. "a--b" gives "a", "-" and "-b". The pieces are collected last to first,
            // hence the reverse after the loop.
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
                if (it->delimiter && !previous && !kept.empty())
                    kept.back().first = it->b;
                else
                    kept.emplace_back(it->b, it->e);
                previous = it->delimiter;
            }
            std::reverse(kept.begin(), kept.end());
            break;
        case SplitBehavior::Contiguous:
            for (const auto& p : parts) {
                // Joins neighbours of the same role. For digits, "ab12" has the parts "ab", "1"
                // and "2", which become "ab" and "12".
                if (p.delimiter == previous && !kept.empty())
                    kept.back().second = p.e;
                else
                    kept.emplace_back(p.b, p.e);
                previous = p.delimiter;
            }
            break;
    }
    std::vector<Piece> out;
    // Only a piece cut from offset 0 of a piece that was itself at the start keeps at_start, so at
    // most one result carries it.
    for (const auto& [b, e] : kept)
        if (e > b) out.push_back({piece.text.substr(b, e - b), piece.at_start && b == 0});
    return out;
}

std::vector<Piece> split_piece_on(const Piece& piece, const std::function<bool(char32_t)>& is_delimiter,
                                  SplitBehavior behavior) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // Spans are one character long even within a run of delimiters. Joining such a run is left to
    // SplitBehavior::Contiguous.
    for (std::size_t i = 0; i < piece.text.size(); ++i)
        if (is_delimiter(piece.text[i])) spans.emplace_back(i, i + 1);
    return split_piece(piece, spans, behavior);
}

namespace {

// Applies a per-piece split to every piece.
template <class F>
void split_each(std::vector<Piece>& pieces, F&& f) {
    // Builds a new vector because f may return no piece, one or several for each input. The order
    // is kept, so the ids made from the pieces later follow the text.
    std::vector<Piece> out;
    out.reserve(pieces.size());
    for (const auto& p : pieces) {
        auto parts = f(p);
        for (auto& q : parts) out.push_back(std::move(q));
    }
    pieces = std::move(out);
}

class CharSplit final : public PreTokenizer {
public:
    CharSplit(std::function<bool(char32_t)> is_delimiter, SplitBehavior behavior)
        : is_delimiter_(std::move(is_delimiter)), behavior_(behavior) {}
    void split(std::vector<Piece>& pieces) const override {
        split_each(pieces, [&](const Piece& p) { return split_piece_on(p, is_delimiter_, behavior_); });
    }

private:
    std::function<bool(char32_t)> is_delimiter_;
    SplitBehavior behavior_;
};

class PatternSplit final : public PreTokenizer {
public:
    PatternSplit(TextPattern pattern, SplitBehavior behavior, bool invert)
        : pattern_(std::move(pattern)), behavior_(behavior), invert_(invert) {}
    void split(std::vector<Piece>& pieces) const override {
        // The spans are found in each piece separately, so a match cannot reach across a cut made
        // by an earlier step.
        split_each(pieces,
                   [&](const Piece& p) { return split_piece(p, pattern_.find_all(p.text), behavior_, invert_); });
    }

private:
    TextPattern pattern_;
    SplitBehavior behavior_;
    bool invert_;
};

class BertPreTokenizer final : public PreTokenizer {
public:
    void split(std::vector<Piece>& pieces) const override {
        // The second pass runs on the output of the first: "Hi, you" becomes "Hi," and "you", then
        // "Hi", "," and "you".
        split_each(pieces, [](const Piece& p) { return split_piece_on(p, is_white_space, SplitBehavior::Removed); });
        split_each(pieces, [](const Piece& p) { return split_piece_on(p, is_punctuation, SplitBehavior::Isolated); });
    }
};

enum class Prepend { Always, First, Never };

class Metaspace final : public PreTokenizer {
public:
    Metaspace(char32_t replacement, Prepend prepend, bool split)
        : replacement_(replacement), prepend_(prepend), split_(split) {}
    // Spaces are replaced before the prefix test, so text that begins with a space already has its
    // mark and gets no second one. With "_" as replacement and Prepend::Always, both "a b" and " a
    // b" become "_a_b", which is split into "_a" and "_b".
    void split(std::vector<Piece>& pieces) const override {
        split_each(pieces, [&](const Piece& p) {
            Piece q = p;
            std::replace(q.text.begin(), q.text.end(), U' ', replacement_);
            const bool starts = !q.text.empty() && q.text.front() == replacement_;
            // Also true for an empty piece under Prepend::Always, which then becomes a lone
            // replacement character. Tokenizer::encode skips empty segments before they get here.
            if (!starts && (prepend_ == Prepend::Always || (prepend_ == Prepend::First && q.at_start)))
                q.text.insert(q.text.begin(), replacement_);
            if (!split_) return std::vector<Piece>{q};
            const char32_t r = replacement_;
            // MergedWithNext keeps each mark at the front of the word it introduces. In a run of
            // marks only the last joins the word: "_a__b" gives "_a", "_" and "_b".
            return split_piece_on(q, [r](char32_t c) { return c == r; }, SplitBehavior::MergedWithNext);
        });
    }

private:
    char32_t replacement_;
    Prepend prepend_;
    bool split_;
};

class Sequence final : public PreTokenizer {
public:
    explicit Sequence(std::vector<std::unique_ptr<const PreTokenizer>> steps) : steps_(std::move(steps)) {}
    void split(std::vector<Piece>& pieces) const override {
        for (const auto& s : steps_) s->split(pieces);
    }

private:
    std::vector<std::unique_ptr<const PreTokenizer>> steps_;
};

Result<Prepend> prepend_scheme(const json::Value& v) {
    // A string here takes precedence over the boolean. If the member is absent, null or of another
    // kind, the boolean decides, and it can only give Always or Never.
    if (const auto* s = v.find("prepend_scheme"); s && s->is_string()) {
        if (s->as_string() == "always") return Prepend::Always;
        if (s->as_string() == "first") return Prepend::First;
        if (s->as_string() == "never") return Prepend::Never;
        return unsupported("Metaspace prepend_scheme", s->as_string());
    }
    // Older files say it with a boolean.
    VELTA_ASSIGN_OR_RETURN(const bool add, bool_field(v, "add_prefix_space", true));
    return add ? Prepend::Always : Prepend::Never;
}

}  // namespace

Result<std::unique_ptr<const PreTokenizer>> pre_tokenizer_from_json(const json::Value& v) {
    using Ptr = std::unique_ptr<const PreTokenizer>;
    if (v.is_null()) return Ptr{};
    VELTA_ASSIGN_OR_RETURN(const auto type, type_of(v, "pre_tokenizer"));
    if (type == "BertPreTokenizer") return Ptr(std::make_unique<BertPreTokenizer>());
    if (type == "Whitespace") {
        // Words and runs of other non-space characters; the spaces between go.
        VELTA_ASSIGN_OR_RETURN(auto words, TextPattern::from_json(json::Object{{"Regex", "\\w+|[^\\w\\s]+"}}));
        // The pattern matches what should stay, so invert is true and Removed drops the gaps
        // between matches. "Hi, you!" gives "Hi", ",", "you" and "!".
        return Ptr(std::make_unique<PatternSplit>(std::move(words), SplitBehavior::Removed, true));
    }
    if (type == "WhitespaceSplit") return Ptr(std::make_unique<CharSplit>(is_white_space, SplitBehavior::Removed));
    if (type == "Punctuation") {
        VELTA_ASSIGN_OR_RETURN(const auto name, string_field(v, "behavior", "Isolated"));
        VELTA_ASSIGN_OR_RETURN(const auto behavior, split_behavior_from_name(name));
        return Ptr(std::make_unique<CharSplit>(is_punctuation, behavior));
    }
    if (type == "Digits") {
        VELTA_ASSIGN_OR_RETURN(const bool individual, bool_field(v, "individual_digits", false));
        return Ptr(std::make_unique<CharSplit>(is_numeric,
                                               individual ? SplitBehavior::Isolated : SplitBehavior::Contiguous));
    }
    if (type == "Metaspace") {
        VELTA_ASSIGN_OR_RETURN(const auto rep, string_field(v, "replacement", "\xE2\x96\x81"));
        const auto rep32 = utf32_from_utf8(rep);
        // The length is checked after decoding, since one character may take several UTF-8 bytes.
        // Metaspace compares single code points and could not hold a longer mark.
        if (rep32.size() != 1) return AppError::parse("Metaspace replacement is not one character");
        VELTA_ASSIGN_OR_RETURN(const auto prepend, prepend_scheme(v));
        VELTA_ASSIGN_OR_RETURN(const bool split, bool_field(v, "split", true));
        return Ptr(std::make_unique<Metaspace>(rep32.front(), prepend, split));
    }
    if (type == "Split") {
        const auto* pattern = v.find("pattern");
        if (!pattern) return AppError::parse("Split without a pattern");
        VELTA_ASSIGN_OR_RETURN(auto compiled, TextPattern::from_json(*pattern));
        VELTA_ASSIGN_OR_RETURN(const auto name, string_field(v, "behavior", ""));
        VELTA_ASSIGN_OR_RETURN(const auto behavior, split_behavior_from_name(name));
        VELTA_ASSIGN_OR_RETURN(const bool invert, bool_field(v, "invert", false));
        return Ptr(std::make_unique<PatternSplit>(std::move(compiled), behavior, invert));
    }
    if (type == "Sequence") {
        const auto* list = v.find("pretokenizers");
        if (!list || !list->is_array()) return AppError::parse("Sequence without pretokenizers");
        std::vector<Ptr> steps;
        for (const auto& item : list->as_array()) {
            // Null entries build to a null pointer and are dropped, so Sequence::split can call
            // each step without a test.
            VELTA_ASSIGN_OR_RETURN(auto step, pre_tokenizer_from_json(item));
            if (step) steps.push_back(std::move(step));
        }
        return Ptr(std::make_unique<Sequence>(std::move(steps)));
    }
    return unsupported("pre_tokenizer", type);
}

}  // namespace velta::search::tok
