// Our tokenizer against an independent reader of the same files: the
// pure-JavaScript tokenizer package under tests/search/tokenizer_oracle,
// run by Node on each test-made tokenizer.json with the same texts. What
// that reader does its own way (the BPE continuation prefix on a word's
// first split, unknown tokens fused across words rather than within one, a
// Split that removes its delimiters, truncation and padding) is left out of
// these files and checked in tokenizer_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>

#include "json/parse.h"
#include "json/value.h"
#include "json/writer.h"
#include "search/tokenizer/tokenizer.h"
#include "support/run_command.h"
#include "support/test_semantic_model.h"

namespace velta::search {
namespace {

// Both readers encode this list, and the position in it is the sole link between a text and its
// ids, so the oracle has to answer in the same order. The empty text covers input that yields no
// pieces. Combining marks, full-width forms and precomposed accents give the Unicode normalisers
// something to change.
const std::vector<std::string> kTexts = {
    "",
    "Hello world",
    "  Invoice #1234 for your ORDER, shipped!  ",
    "Réunion demain à 10h30 : café, croissants & co.",
    "Straße über Öl — naïve coöperation",
    "ＦＵＬＬ－ＷＩＤＴＨ １２３ ｆｏｏ",
    "中文字符 mixed with 日本語",
    "tab\there\nnew line\r\nand\u00a0nbsp",
    "unsubscribe unsubscribed UNSUBSCRIBING",
    "re: fwd: [newsletter] 50% off!!! €99.99",
    "emoji 😀 and ℌ𝔢𝔩𝔩𝔬 math",
    "x\u0301 combining a\u0308",
    "l'été, c'est l'heure du déjeuner",
    "zzzzqqq unknownword",
    "2024-05-17 12:00 CEST",
};

// Dereferences the parse result unchecked, so the text must be valid JSON. The test below meets
// this by loading the same file with Tokenizer::from_json first.
json::Value load(std::string_view text) { return *json::parse(text); }

// A WordPiece model behind BERT normalisation and pre-tokenisation, the
// kind a distilled static model ships with.
std::string bert_wordpiece() { return test::TestSemanticModel().tokenizer_json; }

// A vocab entry's id is its position in the array, and the split with the highest score sum wins.
// "Hello world" is lowercased and cut into "▁hello" and "▁world": the single entry at -4.0 beats
// "▁h" plus "ello" at -6.5, so the ids are 4 and 5. NFKC runs before Replace because it turns
// no-break and wide spaces into plain ones, which the " {2,}" pattern can then collapse.
std::string unigram_metaspace() {
    return R"({"version":"1.0",
      "normalizer":{"type":"Sequence","normalizers":[{"type":"NFKC"},{"type":"Replace","pattern":{"Regex":" {2,}"},"content":" "},{"type":"Lowercase"}]},
      "pre_tokenizer":{"type":"Metaspace","replacement":"▁","prepend_scheme":"always","split":true},
      "model":{"type":"Unigram","unk_id":0,"byte_fallback":false,"vocab":[
        ["<unk>",0.0],["▁",-2.0],["▁h",-3.0],["ello",-3.5],["▁hello",-4.0],["▁world",-4.5],["wor",-5.0],["ld",-5.0],
        ["▁in",-4.0],["voice",-5.0],["▁invoice",-6.0],["▁for",-3.0],["▁your",-3.5],["▁order",-5.5],["s",-2.5],
        ["hip",-6.0],["ped",-5.5],["▁shipped",-7.5],["!",-3.0],[",",-3.0],["#",-4.0],["1",-3.0],["2",-3.0],["3",-3.0],["4",-3.0],
        ["e",-2.0],["a",-2.0],["t",-2.1],["r",-2.2],["n",-2.3],["o",-2.4],["i",-2.5],["u",-2.6],["c",-2.7],["é",-3.0],
        ["▁un",-4.5],["sub",-5.0],["scri",-6.0],["be",-4.0],["d",-2.9],["ing",-4.2],["▁re",-4.0],[":",-3.0],["%",-4.0],
        ["▁l",-3.0],["'",-3.0],["▁c",-3.0],["est",-4.0],["heure",-6.0],["▁du",-4.0]]}})";
}

// NFD has to come before StripAccents: it splits é into e and a mark, and the mark is what gets
// removed. Merges apply by their place in the list, so "world" goes through "or", "wor" and "worl"
// to id 14, and the last merge needs "worl" as its left half. Individual digits turn "#1234" into
// 35, 31, 32, 33, 34.
std::string bpe_whitespace() {
    return R"({"version":"1.0",
      "normalizer":{"type":"Sequence","normalizers":[{"type":"NFD"},{"type":"StripAccents"},{"type":"Lowercase"},{"type":"Strip","strip_left":true,"strip_right":true}]},
      "pre_tokenizer":{"type":"Sequence","pretokenizers":[{"type":"Whitespace"},{"type":"Digits","individual_digits":true}]},
      "model":{"type":"BPE","dropout":null,"unk_token":"[UNK]","continuing_subword_prefix":null,"end_of_word_suffix":null,
        "fuse_unk":false,"byte_fallback":false,
        "vocab":{"[UNK]":0,"h":1,"e":2,"l":3,"o":4,"w":5,"r":6,"d":7,"he":8,"ll":9,"hell":10,"hello":11,"or":12,"wor":13,"world":14,
                 "i":15,"n":16,"v":17,"c":18,"in":19,"vo":20,"ic":21,"ice":22,"s":23,"u":24,"b":25,"un":26,"su":27,"sub":28,"t":29,"a":30,
                 "1":31,"2":32,"3":33,"4":34,"#":35,"!":36,",":37,".":38,"f":39,"y":40,"p":41,"de":42,"ed":43,"g":44,"ing":45,"ng":46,"worl":47},
        "merges":["h e","l l","he ll","hell o","o r","w or","wor l","i n","v o","i c","ic e","s u","su b","u n","n g","i ng","d e","e d",
                  "worl d"]}})";
}

// The isolated space stays as a piece of its own and has id 37, so "Hello world" gives 24, 37, 25.
// Digit runs stay whole here, which lets the merges build "12", "34" and then "1234" (id 36).
// Full-width "１２３" becomes "123" under NFKD and ends as "12" and "3", ids 34 and 32.
std::string bpe_split_punctuation() {
    return R"({"version":"1.0",
      "normalizer":{"type":"Sequence","normalizers":[{"type":"NFKD"},{"type":"Lowercase"}]},
      "pre_tokenizer":{"type":"Sequence","pretokenizers":[
        {"type":"Split","pattern":{"String":" "},"behavior":"Isolated","invert":false},
        {"type":"Punctuation","behavior":"Isolated"},
        {"type":"Digits","individual_digits":false}]},
      "model":{"type":"BPE","unk_token":"<unk>","fuse_unk":false,"byte_fallback":false,
        "vocab":{"<unk>":0,"a":1,"b":2,"c":3,"d":4,"e":5,"h":6,"l":7,"o":8,"w":9,"r":10,"i":11,"n":12,"v":13,"s":14,"u":15,
                 "ab":16,"ll":17,"llo":18,"or":19,"ld":20,"orld":21,"he":22,"de":23,"hello":24,"world":25,"in":26,"un":27,
                 "!":28,",":29,"1":30,"2":31,"3":32,"4":33,"12":34,"34":35,"1234":36," ":37},
        "merges":["a b","l l","ll o","o r","l d","or ld","h e","he llo","w orld","d e","i n","u n","1 2","3 4","12 34"]}})";
}

// Accents go while case stays: "Öl" becomes "Ol" (14) and "naïve" becomes "naive" (11). Words over
// 8 characters become one unknown token, so "unsubscribe" with its 11 gives 0 even though un,
// ##sub and ##scribe would spell it. "#1234" fits the limit and gives 5 to 9.
std::string bert_strip_accents_cased() {
    return R"({"version":"1.0",
      "normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":false,"strip_accents":true,"lowercase":false},
      "pre_tokenizer":{"type":"WhitespaceSplit"},
      "model":{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"##","max_input_chars_per_word":8,
        "vocab":{"[UNK]":0,"Hello":1,"hello":2,"world":3,"Invoice":4,"#":5,"##1":6,"##2":7,"##3":8,"##4":9,"cafe":10,"naive":11,
                 "Strasse":12,"uber":13,"Ol":14,"un":15,"##sub":16,"##scribe":17,"##d":18,"x":19,"a":20,"le":21,"ete,":22,"l":23,"##'":24}}})";
}

// Returns one entry for each text, in order, in the same optional form that Tokenizer::encode
// gives. If node fails or its output is not a JSON array, a test failure is recorded and the list
// comes back empty.
std::vector<std::optional<std::vector<std::uint32_t>>> oracle_ids(const std::string& tokenizer_json,
                                                                   const std::vector<std::string>& texts) {
    const std::filesystem::path dir = std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/search/tokenizer_oracle";
    // ADD_FAILURE does not leave the function, and a fatal assertion cannot be used in one that
    // returns a value. Node is therefore still run, and its own error is reported as well.
    if (!std::filesystem::exists(dir / "node_modules/@huggingface/tokenizers"))
        ADD_FAILURE() << "the tokenizer oracle is not installed: run tools/setup.sh";
    json::Array list;
    for (const auto& t : texts) list.emplace_back(t);
    // One request carries all the texts, so node starts once per tokenizer file and not once per
    // text.
    json::Object request{{"texts", json::Value(std::move(list))}, {"tokenizer", load(tokenizer_json)}};
    const auto run = test::run_command({"node", (dir / "encode.mjs").string()}, json::to_text(json::Value(request)));
    std::vector<std::optional<std::vector<std::uint32_t>>> out;
    if (run.status != 0) {
        ADD_FAILURE() << "node: " << run.err;
        return out;
    }
    const auto parsed = json::parse(run.out);
    if (!parsed.ok() || !parsed->is_array()) {
        ADD_FAILURE() << "oracle output: " << run.out;
        return out;
    }
    for (const auto& ids : parsed->as_array()) {
        // A null becomes an empty optional and is not skipped, since skipping it would shift the
        // ids of the later texts.
        if (ids.is_null()) {
            out.emplace_back();
            continue;
        }
        std::vector<std::uint32_t> v;
        for (const auto& id : ids.as_array()) v.push_back(static_cast<std::uint32_t>(*id.if_uint()));
        out.emplace_back(std::move(v));
    }
    return out;
}

TEST(TokenizerOracle, OurIdsAreTheIndependentReadersOnEveryComponentFamily) {
    const struct {
        const char* name;
        std::string file;
    } files[] = {
        {"bert wordpiece", bert_wordpiece()},
        {"unigram metaspace nfkc replace", unigram_metaspace()},
        {"bpe whitespace digits nfd strip", bpe_whitespace()},
        {"bpe split punctuation prefix", bpe_split_punctuation()},
        {"bert accents cased whitespace-split", bert_strip_accents_cased()},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        auto ours = Tokenizer::from_json(f.file);
        ASSERT_TRUE(ours.ok()) << ours.error().text();
        const auto expected = oracle_ids(f.file, kTexts);
        // Guards expected[i] below: after a failed oracle run the list is empty and the test stops
        // here. Mismatches inside the loop are not fatal, so one run shows the differing texts
        // together.
        ASSERT_EQ(expected.size(), kTexts.size());
        for (std::size_t i = 0; i < kTexts.size(); ++i) {
            SCOPED_TRACE(kTexts[i]);
            EXPECT_EQ(ours->encode(kTexts[i]), expected[i]);
        }
    }
}

}  // namespace
}  // namespace velta::search
