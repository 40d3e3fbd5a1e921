/*
 * Turns text into a fixed-size vector by decoding it character by character, collecting
 * lower-cased words and adding hashed features for each finished word. Word and trigram features
 * land in the same 256 slots and are told apart only by their hash bases and weights. The sum is
 * scaled at the end, and a separate function turns the floats into bytes.
 */
#include "text/text_embedder.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstring>
#include <string>

namespace velta::search {

namespace {

constexpr std::uint32_t kFnvPrime = 0x01000193u;
// Each word is hashed once per basis, so it spreads over up to three slots and a collision in one
// does not hide it. Changing a basis or weight makes new embeddings incomparable with earlier
// ones.
constexpr std::uint32_t kWordBases[] = {0x811c9dc5u, 0x811c9dc4u, 0x811c9dc7u};
constexpr std::uint32_t kTrigramBasis = 0x811c9da6u;
constexpr float kTrigramWeight = 0.4f;
constexpr float kEpsilon = 1.1920929e-7f;

std::uint32_t fnv1a(std::string_view bytes, std::uint32_t basis) {
    std::uint32_t h = basis;
    for (unsigned char b : bytes) h = (h ^ b) * kFnvPrime;
    return h;
}

// The low 8 bits choose the slot and the top bit the sign: 0x80000005 subtracts the weight from
// v[5]. The mask matches kEmbeddingDimension = 256 and has to change with it.
void add_hash(Embedding& v, std::uint32_t h, float weight) {
    v[h & 0xffu] += (h & 0x80000000u) ? -weight : weight;
}

bool is_word_char(UChar32 c) {
    // Setting bit 0x20 folds A-Z onto a-z, so one range test covers both cases.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const std::int8_t t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

void append_utf8(std::string& out, UChar32 c) {
    char buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    UBool err = false;
    U8_APPEND(buf, n, U8_MAX_LENGTH, c, err);
    if (!err) out.append(buf, static_cast<std::size_t>(n));
}

// The word being collected: its lower-cased UTF-8 bytes and where each
// character starts, so trigrams need no second decoding.
struct Word {
    std::string bytes;
    std::vector<std::size_t> starts;

    void push(UChar32 c) {
        starts.push_back(bytes.size());
        append_utf8(bytes, c);
    }
    // Full lower-case mapping; may give more than one character.
    void push_lower(UChar32 c) {
        if (c < 0x80) {
            push((c >= 'A' && c <= 'Z') ? c + 32 : c);
            return;
        }
        // One code point needs at most two UTF-16 units. The result can be longer than the input:
        // U+0130 becomes "i" and a combining dot, which are pushed as two characters. The empty
        // locale name selects ICU's root rules, so the result does not depend on the user's
        // language.
        UChar in[2];
        std::int32_t n = 0;
        U16_APPEND_UNSAFE(in, n, c);
        UChar out[8];
        UErrorCode status = U_ZERO_ERROR;
        std::int32_t len = u_strToLower(out, 8, in, n, "", &status);
        if (U_FAILURE(status) || len > 8) {
            // If the full mapping fails or does not fit, the one-to-one mapping is used so that
            // the character is not lost.
            push(u_tolower(c));
            return;
        }
        for (std::int32_t i = 0; i < len;) {
            UChar32 lc;
            U16_NEXT_UNSAFE(out, i, lc);
            push(lc);
        }
    }
    bool empty() const { return bytes.empty(); }
    void clear() {
        bytes.clear();
        starts.clear();
    }
};

// Adds one finished word and then clears it, so the caller can go on collecting into the same
// object.
void add_word(Embedding& v, Word& w) {
    for (std::uint32_t basis : kWordBases) add_hash(v, fnv1a(w.bytes, basis), 1.0f);
    const std::size_t n = w.starts.size();
    for (std::size_t i = 0; i + 3 <= n; ++i) {
        const std::size_t begin = w.starts[i];
        // The end is the start of the fourth character, or the end of the word for the last
        // trigram. "cats" gives "cat" and "ats"; words under three characters give none. Cutting
        // at recorded starts keeps multi-byte characters whole.
        const std::size_t end = i + 3 < n ? w.starts[i + 3] : w.bytes.size();
        add_hash(v, fnv1a(std::string_view(w.bytes).substr(begin, end - begin), kTrigramBasis),
                 kTrigramWeight);
    }
    w.clear();
}

}  // namespace

Embedding embed_text(std::string_view text) {
    Embedding v{};
    if (text.empty()) return v;
    Word word;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    // The limit counts decoded characters, not bytes. A word cut off by it is still added, in its
    // shortened form.
    for (std::size_t chars = 0; i < length && chars < kEmbeddedCharacters; ++chars) {
        UChar32 c;
        // Malformed input is read as U+FFFD, which is not a word character and therefore ends the
        // current word.
        U8_NEXT_OR_FFFD(s, i, length, c);
        if (is_word_char(c)) {
            word.push_lower(c);
        } else if (!word.empty()) {
            add_word(v, word);
        }
    }
    if (!word.empty()) add_word(v, word);
    float sum = 0.0f;
    for (float x : v) sum += x * x;
    const float norm = std::sqrt(sum);
    // Text without words leaves a zero vector, which is returned unscaled instead of being divided
    // by zero.
    if (norm > kEpsilon)
        for (float& x : v) x /= norm;
    return v;
}

std::vector<std::uint8_t> embedding_to_bytes(std::span<const float> values) {
    std::vector<std::uint8_t> out;
    out.reserve(values.size() * 4);
    for (float f : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        // Shifting the bits gives the same byte order on every machine: 1.0f is 0x3F800000 and is
        // written as 00 00 80 3F.
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
    return out;
}

}  // namespace velta::search
