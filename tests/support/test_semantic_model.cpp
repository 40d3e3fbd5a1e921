/*
 * Builds a tiny tokenizer and embedding table in memory, with the sizes and digests that describe
 * them. The constructor does all the work from one token list: a token's position there is its id
 * in the tokenizer JSON and its row in the embeddings. Tests then look ids up with id() or put
 * both files on disk with write_to().
 */
#include "support/test_semantic_model.h"

#include "core/sha256_hex.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace velta::test {

TestSemanticModel::TestSemanticModel() {
    // Order matters: "[PAD]" and "[UNK]" must stay at 0 and 1, the ids written into added_tokens
    // below, and row 1 gets the loud values.
    vocab_ = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "invoice", "payment", "receipt", "order", "shipped", "sale",
              "discount", "offer", "newsletter", "weekly", "digest", "meeting", "lunch", "tomorrow", "friend",
              "family", "password", "reset", "account", "security", "facture", "rechnung", "bonjour", "hallo",
              "##s", "##ed", "##ing", "un", "##subscribe", "!", ",", ".", "€", "%", "the", "your"};
    std::string vocab_json;
    // Tokens go in without JSON escaping, so none may hold a quote or a backslash.
    for (std::size_t i = 0; i < vocab_.size(); ++i)
        vocab_json += fmt::format("{}\"{}\":{}", i ? "," : "", vocab_[i], i);
    tokenizer_json = fmt::format(
        R"({{"version":"1.0","truncation":null,"padding":null,)"
        R"("added_tokens":[{{"id":0,"content":"[PAD]","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true}},)"
        R"({{"id":1,"content":"[UNK]","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true}}],)"
        R"("normalizer":{{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,"strip_accents":null,"lowercase":true}},)"
        R"("pre_tokenizer":{{"type":"BertPreTokenizer"}},"post_processor":null,"decoder":null,)"
        R"("model":{{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"##","max_input_chars_per_word":100,"vocab":{{{}}}}}}})",
        vocab_json);
    // Row r holds a pattern of its own; the unknown token's row is loud, so
    // a count of it would show.
    embeddings.resize(vocab_.size() * 256);
    for (std::size_t r = 0; r < vocab_.size(); ++r)
        for (std::size_t i = 0; i < 256; ++i) {
            // Values stay within -127 to 127. Row 2, column 3 gives (74 + 33) % 255 - 127 = -20.
            int v = static_cast<int>((r * 37 + i * 11) % 255) - 127;
            if (r == 1) v = 127;
            embeddings[r * 256 + i] = static_cast<char>(static_cast<std::int8_t>(v));
        }
    // Digests are taken once both contents are final, and kept in members because `files` refers
    // to them.
    embeddings_sha_ = velta::sha256_hex(embeddings);
    tokenizer_sha_ = velta::sha256_hex(tokenizer_json);
    files = {{"embeddings.i8", embeddings.size(), embeddings_sha_}, {"tokenizer.json", tokenizer_json.size(), tokenizer_sha_}};
}

std::uint32_t TestSemanticModel::id(const std::string& token) const {
    const auto it = std::find(vocab_.begin(), vocab_.end(), token);
    if (it == vocab_.end()) throw std::out_of_range("no test token " + token);
    return static_cast<std::uint32_t>(it - vocab_.begin());
}

void TestSemanticModel::write_to(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next step.
    std::ofstream(folder / "embeddings.i8", std::ios::binary) << embeddings;
    std::ofstream(folder / "tokenizer.json", std::ios::binary) << tokenizer_json;
}

}  // namespace velta::test
