/*
 * Checks tokenizer loading and encoding against tables of small JSON files with hand-written
 * results. Single normalisers and pre-tokenisers are built straight from their JSON and run on
 * UTF-32 text, so a failure there points at one component. The other tests go through
 * Tokenizer::from_json and encode, covering how truncation, padding, added tokens and the model
 * combine. A file can be refused at load with an error, or load and still give no ids for a text
 * its model cannot encode, and the two outcomes are tested apart.
 */
#include "search/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include "json/parse.h"
#include "search/tokenizer/normalizers.h"
#include "search/tokenizer/pre_tokenizers.h"
#include "search/tokenizer/unicode_chars.h"

namespace velta::search {
namespace {

// Converts the text to code points, lets the normaliser rewrite them in place and converts back. A
// component that fails to load gives an empty string; as no row expects one, that row fails too
// and the table goes on. The component JSON itself must parse, since its result is dereferenced
// unchecked.
std::string normalize(std::string_view component, std::string_view text) {
    auto n = tok::normalizer_from_json(*json::parse(component));
    EXPECT_TRUE(n.ok()) << n.error().text();
    if (!n.ok()) return {};
    auto t = tok::utf32_from_utf8(text);
    (*n)->normalize(t);
    return tok::utf8_from_utf32(t);
}

// The pieces joined with "|".
std::string pre_tokenize(std::string_view component, std::string_view text) {
    auto p = tok::pre_tokenizer_from_json(*json::parse(component));
    EXPECT_TRUE(p.ok()) << p.error().text();
    if (!p.ok()) return {};
    // Splitting starts from a single piece holding the whole text, and the component rewrites the
    // list in place.
    std::vector<tok::Piece> pieces{{tok::utf32_from_utf8(text), true}};
    (*p)->split(pieces);
    std::string out;
    // The bar is added once something has been written, so an empty piece at the very start leaves
    // no trace in the result. The table's texts contain no bar of their own, which keeps the cuts
    // unambiguous.
    for (const auto& piece : pieces) out += (out.empty() ? "" : "|") + tok::utf8_from_utf32(piece.text);
    return out;
}

// In the first row the tab becomes a space, the control character disappears, and é loses its
// accent because lowercasing is on by default. Lowercase maps character by character: İ grows into
// i plus a combining dot, and the last Σ becomes σ, not the word-final form. Strip counts the
// ideographic and no-break spaces as white space. A regex Replace puts one "_" for a whole run of
// blanks.
TEST(TokenizerNormalizers, EachComponentRewritesTheTextAsTheFormatDefines) {
    const struct {
        const char* component;
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"type":"BertNormalizer"})", "Héllo\tWORLD\x01!", "hello world!"},
        {R"({"type":"BertNormalizer","lowercase":false})", "Héllo", "Héllo"},  // accents follow lowercase
        {R"({"type":"BertNormalizer","lowercase":false,"strip_accents":true})", "Héllo", "Hello"},
        {R"({"type":"BertNormalizer","handle_chinese_chars":true})", "ab中c", "ab 中 c"},
        {R"({"type":"BertNormalizer","clean_text":false,"lowercase":false})", "a\tb", "a\tb"},
        {R"({"type":"Lowercase"})", "ÀÉÎ İstanbul ΣΑΣ", "àéî i̇stanbul σασ"},
        {R"({"type":"NFC"})", "e\xCC\x81", "é"},
        {R"({"type":"NFD"})", "é", "e\xCC\x81"},
        {R"({"type":"NFKC"})", "ﬁ①Ａ", "fi1A"},
        {R"({"type":"NFKD"})", "ﬁé", "fie\xCC\x81"},
        {R"({"type":"StripAccents"})", "e\xCC\x81t\xC3\xA9", "et\xC3\xA9"},  // marks only, no decomposition
        {R"({"type":"Strip","strip_left":true,"strip_right":false})", "  a b  ", "a b  "},
        {R"({"type":"Strip","strip_left":true,"strip_right":true})", "\u3000 a \u00a0", "a"},
        {R"({"type":"Replace","pattern":{"String":"``"},"content":"\""})", "``a`` b", "\"a\" b"},
        {R"({"type":"Replace","pattern":{"Regex":"\\s+"},"content":"_"})", "a  b\tc", "a_b_c"},
        {R"({"type":"Sequence","normalizers":[{"type":"NFD"},{"type":"StripAccents"},{"type":"Lowercase"}]})",
         "Crème BRÛLÉE", "creme brulee"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize(c.component, c.in), c.out) << c.component << " on " << c.in;
}

// The "a,b!!c" rows show what becomes of a delimiter: a piece of its own, joined to the piece
// before or after it, grouped with adjacent delimiters, or dropped. With invert, the pattern
// describes what to keep, so \w+ with Removed leaves "ab" and "cd". Metaspace turns "hi  there"
// into "▁hi▁▁there" and cuts before each mark, hence the lone "▁". The add_prefix_space row gives
// no split member and is still cut.
TEST(TokenizerPreTokenizers, EachComponentCutsThePiecesAsTheFormatDefines) {
    const struct {
        const char* component;
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"type":"BertPreTokenizer"})", "Hello, world!  ok", "Hello|,|world|!|ok"},
        {R"({"type":"Whitespace"})", "it's 3.5€ ok", "it|'|s|3|.|5|€|ok"},
        {R"({"type":"WhitespaceSplit"})", " it's\t3.5  ok ", "it's|3.5|ok"},
        {R"({"type":"Punctuation"})", "a,b!!c", "a|,|b|!|!|c"},
        {R"({"type":"Punctuation","behavior":"MergedWithPrevious"})", "a,b!!c", "a,|b!|!|c"},
        {R"({"type":"Punctuation","behavior":"MergedWithNext"})", "a,b!!c", "a|,b|!|!c"},
        {R"({"type":"Punctuation","behavior":"Contiguous"})", "a,b!!c", "a|,|b|!!|c"},
        {R"({"type":"Punctuation","behavior":"Removed"})", "a,b!!c", "a|b|c"},
        {R"({"type":"Digits","individual_digits":false})", "ab123c4", "ab|123|c|4"},
        {R"({"type":"Digits","individual_digits":true})", "ab123c", "ab|1|2|3|c"},
        {R"({"type":"Metaspace","replacement":"▁","prepend_scheme":"always","split":true})", "hi  there", "▁hi|▁|▁there"},
        {R"({"type":"Metaspace","replacement":"▁","prepend_scheme":"never","split":true})", "hi there", "hi|▁there"},
        {R"({"type":"Metaspace","replacement":"▁","prepend_scheme":"first","split":false})", "hi there", "▁hi▁there"},
        {R"({"type":"Metaspace","replacement":"▁","add_prefix_space":false})", "hi there", "hi|▁there"},
        {R"({"type":"Split","pattern":{"String":"-"},"behavior":"Isolated","invert":false})", "a-b--c", "a|-|b|-|-|c"},
        {R"({"type":"Split","pattern":{"Regex":"\\d+"},"behavior":"Removed","invert":false})", "ab12cd3", "ab|cd"},
        {R"({"type":"Split","pattern":{"Regex":"\\w+"},"behavior":"Removed","invert":true})", "ab, cd!", "ab|cd"},
        {R"({"type":"Sequence","pretokenizers":[{"type":"WhitespaceSplit"},{"type":"Digits","individual_digits":true}]})",
         "a1 b22", "a|1|b|2|2"},
    };
    for (const auto& c : cases) EXPECT_EQ(pre_tokenize(c.component, c.in), c.out) << c.component << " on " << c.in;
}

// A WordPiece file around `extra` top-level members.
std::string wordpiece_file(std::string_view extra) {
    // The extra text is pasted between two members, so it must be empty or end with a comma. Ids
    // in the rows below come from this vocab: "ab" is "a" plus "##b", giving 2 and 5.
    return std::string(R"({"normalizer":{"type":"Lowercase"},"pre_tokenizer":{"type":"WhitespaceSplit"},)") +
           std::string(extra) +
           R"("model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{"[PAD]":0,"[UNK]":1,"a":2,"b":3,"c":4,"##b":5,"[X]":6}}})";
}

TEST(TokenizerFile, TruncationPaddingAndAddedTokensShapeTheIds) {
    using Ids = std::vector<std::uint32_t>;
    // Truncation comes before padding: five ids cut to three are then padded to four. Left
    // truncation drops ids from the front. One text is its own longest batch member, so
    // BatchLongest adds nothing unless a multiple is asked for, as when five ids grow to eight. A
    // maximum length of 0 gives an empty list, not a missing one. With single_word the letters
    // around "[X]" prevent the match, and the whole word becomes unknown, id 1.
    const struct {
        const char* extra;
        const char* text;
        std::optional<Ids> ids;
    } cases[] = {
        {"", "a b c ab", Ids{2, 3, 4, 2, 5}},
        {"", "a zz", Ids{2, 1}},
        {R"("truncation":{"max_length":2,"stride":0,"strategy":"LongestFirst","direction":"Right"},)", "a b c", Ids{2, 3}},
        {R"("truncation":{"max_length":2,"direction":"Left"},)", "a b c", Ids{3, 4}},
        {R"("truncation":{"max_length":0},)", "a b c", Ids{}},
        {R"("padding":{"strategy":{"Fixed":4},"direction":"Right","pad_id":0,"pad_token":"[PAD]"},)", "a b", Ids{2, 3, 0, 0}},
        {R"("padding":{"strategy":{"Fixed":4},"direction":"Left","pad_id":0},)", "a b", Ids{0, 0, 2, 3}},
        {R"("padding":{"strategy":"BatchLongest","pad_to_multiple_of":4,"pad_id":0},)", "a b c a b", Ids{2, 3, 4, 2, 3, 0, 0, 0}},
        {R"("padding":{"strategy":"BatchLongest","pad_id":0},)", "a b", Ids{2, 3}},
        {R"("truncation":{"max_length":3},"padding":{"strategy":{"Fixed":4},"pad_id":0},)", "a b c a b", Ids{2, 3, 4, 0}},
        // An added token is found inside a word and kept whole.
        {R"("added_tokens":[{"id":6,"content":"[X]","normalized":false,"special":true}],)", "a[X]b", Ids{2, 6, 3}},
        {R"("added_tokens":[{"id":6,"content":"[X]","normalized":false,"special":true,"single_word":true}],)", "a[X]b",
         Ids{1}},
        // Normalised added tokens are matched after the normaliser ran.
        {R"("added_tokens":[{"id":6,"content":"[X]","normalized":true,"special":false}],)", "B [x] C", Ids{3, 6, 4}},
    };
    for (const auto& c : cases) {
        auto t = Tokenizer::from_json(wordpiece_file(c.extra));
        ASSERT_TRUE(t.ok()) << c.extra << ": " << t.error().text();
        EXPECT_EQ(t->encode(c.text), c.ids) << c.extra << " on " << c.text;
    }
}

TEST(TokenizerFile, AModelThatCannotEncodeGivesNothing) {
    // The unknown token is not in the vocabulary.
    const auto wp = Tokenizer::from_json(R"({"model":{"type":"WordPiece","unk_token":"[U]","vocab":{"a":0}}})");
    // Loading succeeds although the unknown token has no id. The gap shows when a word needs it:
    // "a" still encodes, while "b" makes the whole result nullopt.
    ASSERT_TRUE(wp.ok());
    EXPECT_EQ(wp->encode("a"), std::vector<std::uint32_t>{0});
    EXPECT_EQ(wp->encode("b"), std::nullopt);
    const auto uni = Tokenizer::from_json(R"({"model":{"type":"Unigram","unk_id":null,"vocab":[["a",-1.0]]}})");
    ASSERT_TRUE(uni.ok());
    EXPECT_EQ(uni->encode("b"), std::nullopt);
    // BPE without an unknown token drops what it does not know.
    const auto bpe = Tokenizer::from_json(R"({"model":{"type":"BPE","vocab":{"a":0,"b":1,"ab":2},"merges":["a b"]}})");
    ASSERT_TRUE(bpe.ok());
    // The two x are dropped and the remaining a and b merge to id 2, so the result is a shorter
    // list and not nullopt.
    EXPECT_EQ(bpe->encode("xabx"), std::vector<std::uint32_t>{2});
}

TEST(TokenizerModels, ByteFallbackAndUnknownFusingFollowTheFile) {
    using Ids = std::vector<std::uint32_t>;
    // With fusing, "xya" gives one unknown id before the a, and without it two. Byte fallback
    // spells é as its UTF-8 bytes C3 and A9, ids 2 and 3. Merging "a" with "##b" drops the prefix
    // and gives "ab", so "abcb" ends as 2, 3, 1. The Unigram row picks "ab" at -1.5 over a plus b
    // at -2 and fuses x and y into one 0. In the last row four characters exceed the limit of
    // three, so the word is unknown.
    const struct {
        const char* model;
        const char* text;
        Ids ids;
    } cases[] = {
        {R"({"type":"BPE","unk_token":"<u>","fuse_unk":true,"vocab":{"<u>":0,"a":1},"merges":[]})", "xya", {0, 1}},
        {R"({"type":"BPE","unk_token":"<u>","fuse_unk":false,"vocab":{"<u>":0,"a":1},"merges":[]})", "xya", {0, 0, 1}},
        {R"({"type":"BPE","unk_token":"<u>","byte_fallback":true,"vocab":{"<u>":0,"a":1,"<0xC3>":2,"<0xA9>":3},"merges":[]})",
         "éa", {2, 3, 1}},
        {R"({"type":"BPE","end_of_word_suffix":"</w>","vocab":{"a":0,"b</w>":1,"ab</w>":2},"merges":["a b</w>"]})", "ab", {2}},
        {R"({"type":"BPE","ignore_merges":true,"vocab":{"a":0,"b":1,"c":2,"ab":3,"abc":4,"bc":5},"merges":["b c","a bc"]})",
         "abc", {4}},
        // Lowest rank first, leftmost among equals.
        {R"({"type":"BPE","vocab":{"a":0,"aa":1},"merges":["a a"]})", "aaa", {1, 0}},
        {R"({"type":"BPE","vocab":{"a":0,"b":1,"ab":2},"merges":[["a","b"]]})", "abab", {2, 2}},  // newer pair form
        // Characters after the first carry the continuation prefix before merging.
        {R"({"type":"BPE","continuing_subword_prefix":"##","vocab":{"a":0,"##b":1,"ab":2,"##c":3,"b":4},"merges":["a ##b"]})",
         "abcb", {2, 3, 1}},
        {R"({"type":"Unigram","unk_id":0,"vocab":[["<u>",0],["a",-1],["b",-1],["ab",-1.5]]})", "abxyb", {3, 0, 2}},
        {R"({"type":"Unigram","unk_id":0,"byte_fallback":true,"vocab":[["<u>",0],["a",-1],["<0x78>",-5]]})", "xa", {2, 1}},
        {R"({"type":"WordPiece","max_input_chars_per_word":3,"vocab":{"[UNK]":0,"a":1,"##a":2}})", "aaaa", {0}},
    };
    for (const auto& c : cases) {
        // The file holds a model and nothing else, so the text reaches it without normalising or
        // splitting.
        auto t = Tokenizer::from_json(std::string(R"({"model":)") + c.model + "}");
        ASSERT_TRUE(t.ok()) << c.model << ": " << t.error().text();
        EXPECT_EQ(t->encode(c.text), std::optional<Ids>(c.ids)) << c.model << " on " << c.text;
    }
}

// The load must fail as a whole and not skip the component it does not know. A component nested in
// a Sequence is named by its own type: the message speaks of "Nmt". The same error path also
// reports unusable settings, such as a nonzero dropout, a merge whose parts have no id, or a
// regular expression that does not compile.
TEST(TokenizerFile, ComponentsOutsideTheKnownSetFailTheLoadNamingThem) {
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {R"({"normalizer":{"type":"Precompiled","precompiled_charsmap":""},"model":{"type":"WordPiece","vocab":{}}})",
         "normalizer \"Precompiled\""},
        {R"({"pre_tokenizer":{"type":"ByteLevel"},"model":{"type":"WordPiece","vocab":{}}})", "pre_tokenizer \"ByteLevel\""},
        {R"({"normalizer":{"type":"Sequence","normalizers":[{"type":"Nmt"}]},"model":{"type":"WordPiece","vocab":{}}})",
         "normalizer \"Nmt\""},
        {R"({"model":{"type":"WordLevel","vocab":{}}})", "model \"WordLevel\""},
        {R"({"pre_tokenizer":{"type":"Split","pattern":{"String":"x"},"behavior":"Sideways"},"model":{"type":"WordPiece","vocab":{}}})",
         "split behavior \"Sideways\""},
        {R"({"model":{"type":"BPE","vocab":{"a":0},"merges":["a b"]}})", "outside the vocab"},
        {R"({"model":{"type":"BPE","dropout":0.1,"vocab":{},"merges":[]}})", "dropout"},
        {R"({"pre_tokenizer":{"type":"Split","pattern":{"Regex":"(unclosed"},"behavior":"Removed"},"model":{"type":"WordPiece","vocab":{}}})",
         "regular expression"},
        {R"({"normalizer":null})", "without a model"},
        {R"({"model":{"type":"WordPiece","vocab":{}})", "line"},  // malformed JSON
        {R"({"model":{"vocab":{}}})", "model without a type"},
    };
    for (const auto& c : cases) {
        const auto t = Tokenizer::from_json(c.file);
        // Fatal, because the next line reads the error, which a successful load does not have. The
        // check there looks for a fragment, leaving the rest of the message free to change.
        ASSERT_FALSE(t.ok()) << c.file;
        EXPECT_NE(t.error().text().find(c.says), std::string::npos) << c.file << " -> " << t.error().text();
    }
}

}  // namespace
}  // namespace velta::search
