/*
 * Builds text normalisers from JSON and runs them on UTF-32 text, so that each step works on whole
 * code points. The factory at the end reads the type, then the options of that type, and returns
 * an immutable object that rewrites the caller's string in place. Sequence holds further
 * normalisers built by the same factory and runs them in list order on one string, so each step
 * sees the result of the one before. A bad option anywhere in a nested list fails the whole build.
 */
#include "search/tokenizer/normalizers.h"

#include <vector>

#include "search/tokenizer/component_fields.h"
#include "search/tokenizer/text_pattern.h"
#include "search/tokenizer/unicode_chars.h"

namespace velta::search::tok {

namespace {

void strip_marks(std::u32string& text) { std::erase_if(text, is_mark); }

class BertNormalizer final : public Normalizer {
public:
    BertNormalizer(bool clean, bool chinese, bool strip_accents, bool lowercase)
        : clean_(clean), chinese_(chinese), strip_accents_(strip_accents), lowercase_(lowercase) {}

    // The order of the steps matters: cleaning comes first so that the spaces put around
    // ideographs are added to already cleaned text, and accents are stripped before lowercasing.
    void normalize(std::u32string& text) const override {
        if (clean_) {
            std::u32string out;
            out.reserve(text.size());
            for (char32_t c : text) {
                if (c == 0 || c == 0xFFFD) continue;
                // White space is tested before is_other because tab, newline and carriage return
                // are control characters too: they must become spaces, not vanish and join the
                // words on both sides. "a\tb" becomes "a b".
                const bool space = c == '\t' || c == '\n' || c == '\r' || is_white_space(c);
                if (space) {
                    out.push_back(' ');
                } else if (!is_other(c)) {
                    out.push_back(c);
                }
            }
            text = std::move(out);
        }
        if (chinese_) {
            std::u32string out;
            out.reserve(text.size());
            for (char32_t c : text) {
                // Each ideograph gets its own pair of spaces, so a later split on white space
                // isolates it. Two in a row end up with two spaces between them, and one at the
                // start of the text leaves a leading space.
                if (is_cjk_ideograph(c)) {
                    out.push_back(' ');
                    out.push_back(c);
                    out.push_back(' ');
                } else {
                    out.push_back(c);
                }
            }
            text = std::move(out);
        }
        if (strip_accents_) {
            // Decomposing first turns a composed letter such as U+00E9 into "e" plus U+0301, which
            // strip_marks can then remove. The text is not composed again, so Hangul syllables,
            // for example, stay split into jamo.
            text = normalize_form(text, NormalForm::Nfd);
            strip_marks(text);
        }
        if (lowercase_) text = lower_each(text);
    }

private:
    bool clean_, chinese_, strip_accents_, lowercase_;
};

class Lowercase final : public Normalizer {
public:
    void normalize(std::u32string& text) const override { text = lower_each(text); }
};

class UnicodeForm final : public Normalizer {
public:
    explicit UnicodeForm(NormalForm form) : form_(form) {}
    void normalize(std::u32string& text) const override { text = normalize_form(text, form_); }

private:
    NormalForm form_;
};

// Removes only marks that are characters of their own. A composed accented letter keeps its accent
// unless an earlier step of a Sequence, such as NFD, has taken it apart.
class StripAccents final : public Normalizer {
public:
    void normalize(std::u32string& text) const override { strip_marks(text); }
};

class Strip final : public Normalizer {
public:
    Strip(bool left, bool right) : left_(left), right_(right) {}
    void normalize(std::u32string& text) const override {
        std::size_t b = 0, e = text.size();
        if (left_)
            while (b < e && is_white_space(text[b])) ++b;
        // The right end stops at b, so text made up only of white space gives b == e and an empty
        // result, not a negative length.
        if (right_)
            while (e > b && is_white_space(text[e - 1])) --e;
        text = text.substr(b, e - b);
    }

private:
    bool left_, right_;
};

class Replace final : public Normalizer {
public:
    Replace(TextPattern pattern, std::u32string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}
    // Copies the text between matches and puts content_ in place of each match. With "ab" replaced
    // by "c", "xabyab" has the spans [1,3) and [4,6) and becomes "xcyc". The content is inserted
    // as it stands, with no group references, and is not searched again.
    void normalize(std::u32string& text) const override {
        const auto spans = pattern_.find_all(text);
        if (spans.empty()) return;
        std::u32string out;
        std::size_t at = 0;
        for (const auto& [b, e] : spans) {
            out.append(text, at, b - at);
            out += content_;
            at = e;
        }
        out.append(text, at);
        text = std::move(out);
    }

private:
    TextPattern pattern_;
    std::u32string content_;
};

// The unnamed namespace keeps this class apart from the Sequence of the pre-tokenisers, which has
// the same name in the same outer namespace.
class Sequence final : public Normalizer {
public:
    explicit Sequence(std::vector<std::unique_ptr<const Normalizer>> steps) : steps_(std::move(steps)) {}
    void normalize(std::u32string& text) const override {
        for (const auto& s : steps_) s->normalize(text);
    }

private:
    std::vector<std::unique_ptr<const Normalizer>> steps_;
};

}  // namespace

Result<std::unique_ptr<const Normalizer>> normalizer_from_json(const json::Value& v) {
    using Ptr = std::unique_ptr<const Normalizer>;
    // A null pointer is a success here and means that there is nothing to run, so callers must
    // test the pointer as well as the result.
    if (v.is_null()) return Ptr{};
    VELTA_ASSIGN_OR_RETURN(const auto type, type_of(v, "normalizer"));
    if (type == "BertNormalizer") {
        VELTA_ASSIGN_OR_RETURN(const bool clean, bool_field(v, "clean_text", true));
        VELTA_ASSIGN_OR_RETURN(const bool chinese, bool_field(v, "handle_chinese_chars", true));
        VELTA_ASSIGN_OR_RETURN(const bool lower, bool_field(v, "lowercase", true));
        // An unset strip_accents follows lowercase.
        VELTA_ASSIGN_OR_RETURN(const bool strip, bool_field(v, "strip_accents", lower));
        return Ptr(std::make_unique<BertNormalizer>(clean, chinese, strip, lower));
    }
    if (type == "Lowercase") return Ptr(std::make_unique<Lowercase>());
    if (type == "NFC") return Ptr(std::make_unique<UnicodeForm>(NormalForm::Nfc));
    if (type == "NFD") return Ptr(std::make_unique<UnicodeForm>(NormalForm::Nfd));
    if (type == "NFKC") return Ptr(std::make_unique<UnicodeForm>(NormalForm::Nfkc));
    if (type == "NFKD") return Ptr(std::make_unique<UnicodeForm>(NormalForm::Nfkd));
    if (type == "StripAccents") return Ptr(std::make_unique<StripAccents>());
    if (type == "Strip") {
        VELTA_ASSIGN_OR_RETURN(const bool left, bool_field(v, "strip_left", true));
        VELTA_ASSIGN_OR_RETURN(const bool right, bool_field(v, "strip_right", true));
        return Ptr(std::make_unique<Strip>(left, right));
    }
    if (type == "Replace") {
        const auto* pattern = v.find("pattern");
        if (!pattern) return AppError::parse("Replace without a pattern");
        VELTA_ASSIGN_OR_RETURN(auto compiled, TextPattern::from_json(*pattern));
        VELTA_ASSIGN_OR_RETURN(const auto content, string_field(v, "content", ""));
        return Ptr(std::make_unique<Replace>(std::move(compiled), utf32_from_utf8(content)));
    }
    if (type == "Sequence") {
        const auto* list = v.find("normalizers");
        if (!list || !list->is_array()) return AppError::parse("Sequence without normalizers");
        std::vector<Ptr> steps;
        for (const auto& item : list->as_array()) {
            // Recursion lets sequences nest. Null entries are left out, which is why Sequence can
            // call its steps without testing them.
            VELTA_ASSIGN_OR_RETURN(auto step, normalizer_from_json(item));
            if (step) steps.push_back(std::move(step));
        }
        return Ptr(std::make_unique<Sequence>(std::move(steps)));
    }
    return unsupported("normalizer", type);
}

}  // namespace velta::search::tok
