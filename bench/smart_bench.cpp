// The word-embedding model: loading it (digest check included) at the test
// size and at the published size, embedding one mail text, and tokenising
// 10,000 mail texts, with the JavaScript tokenizer of the tests timed on the
// same file and texts in the same run (CORVANE_BENCH_JS=0 skips it); the
// category rules applied to and previewed over 100,000 cached mails.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/sha256_hex.h"
#include "bench_support.h"
#include "json/parse.h"
#include "json/value.h"
#include "json/writer.h"
#include "mail_corpus.h"
#include "categories/category_rules.h"
#include "search/semantic_model.h"
#include "search/tokenizer/tokenizer.h"
#include "storage/db/categories.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/open.h"

namespace velta::bench {
namespace {

// A generated model in a folder of its own: a BERT-style WordPiece vocabulary
// of `rows` tokens (the corpus words, their "##" tails, then filler), a table
// of as many rows, and the file table that fits them.
struct GeneratedModel {
    // Must stay the first member: `folder` is initialised from its path, and members are
    // initialised in the order they are declared.
    TempDir dir;
    std::filesystem::path folder = dir.path / "model";
    std::string embeddings_sha, tokenizer_sha;
    std::vector<search::SemanticModelFile> files;
    std::string tokenizer_path() const { return (folder / "tokenizer.json").string(); }

    // A token's position in `vocab` is its id and its row in the table, so the order of the steps
    // below decides the ids. A tokenizer_size of 0 adds no padding.
    GeneratedModel(std::size_t rows, std::size_t tokenizer_size) {
        MailCorpus corpus;
        std::vector<std::string> vocab{"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};
        // The five special tokens take ids 0 to 4 and these fifteen signs ids 5 to 19. A model of
        // 40 rows thus has 20 rows left for words and tails of the first language.
        for (const char* p : {".", ",", "!", "?", ":", ";", "'", "-", "(", ")", "@", "#", "%", "€", "&"}) vocab.push_back(p);
        for (int lang = 0; lang < 3 && vocab.size() < rows; ++lang)
            for (std::size_t r = 0; r < corpus.vocabulary_size() && vocab.size() < rows; ++r) {
                const auto& w = corpus.word(lang, r);
                vocab.push_back(w);
                if (w.size() > 3) {
                    // The tail starts at the middle byte, moved back to the start of a character
                    // where needed: "market" gives "##ket".
                    std::size_t half = w.size() / 2;
                    while (half > 0 && (static_cast<unsigned char>(w[half]) & 0xC0) == 0x80) --half;  // a whole character
                    vocab.push_back("##" + w.substr(half));
                }
            }
        // With each letter present both as a start and as a continuation, WordPiece can spell out
        // an unlisted word of plain letters instead of giving up with [UNK].
        for (char c = 'a'; c <= 'z'; ++c) {
            vocab.push_back(std::string(1, c));
            vocab.push_back("##" + std::string(1, c));
        }
        for (std::size_t i = 0; vocab.size() < rows; ++i) vocab.push_back(fmt::format("tok{}", i));
        // The letters are added without looking at `rows`, and a word's tail may go one past it,
        // so the list is cut back here. In the 40-row model this removes all the letters again.
        vocab.resize(rows);
        json::Object words;
        // A token that occurs twice keeps its later index; the earlier row stays in the table
        // without a token pointing to it.
        for (std::size_t i = 0; i < vocab.size(); ++i) words.insert_or_assign(vocab[i], i);
        std::string vocab_text = json::to_text(json::Value(std::move(words)));
        std::string tokenizer = R"({"version":"1.0","truncation":null,"padding":null,"added_tokens":[],)"
                                R"("normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,"strip_accents":null,"lowercase":true},)"
                                R"("pre_tokenizer":{"type":"BertPreTokenizer"},"post_processor":null,"decoder":null,)"
                                R"("model":{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"##","max_input_chars_per_word":100,"vocab":)" +
                                vocab_text + "}}";
        // White space after the value brings the file to the published size.
        if (tokenizer.size() < tokenizer_size) tokenizer.append(tokenizer_size - tokenizer.size(), ' ');
        // Each row is 256 one-byte values, so 82,769 rows make 21,188,864 bytes.
        std::string table(rows * 256, '\0');
        // The fixed seed gives the same table, and so the same digest, on each run.
        std::mt19937 rng(7);
        // The remainder 0 to 254 is shifted to -127 to 127, a symmetric range that leaves out
        // -128.
        for (auto& b : table) b = static_cast<char>(static_cast<int>(rng() % 255) - 127);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "embeddings.i8", std::ios::binary) << table;
        std::ofstream(folder / "tokenizer.json", std::ios::binary) << tokenizer;
        // The digests are computed from the strings in memory, after the padding was added. They
        // fit the files because both are written in binary mode, byte for byte.
        embeddings_sha = velta::sha256_hex(table);
        tokenizer_sha = velta::sha256_hex(tokenizer);
        files = {{"embeddings.i8", table.size(), embeddings_sha}, {"tokenizer.json", tokenizer.size(), tokenizer_sha}};
    }
};

// Generated once and shared by the load, embedding and tokenising benchmarks, which call this
// before their timed loops. Its folder stays until the process ends, so the files can be loaded
// again at any time.
GeneratedModel& real_size_model() {
    static GeneratedModel m(82769, 3138122);
    return m;
}

// Subject and the start of the body, as the semantic text of a mail.
const std::vector<std::string>& mail_texts() {
    static const std::vector<std::string> texts = [] {
        MailCorpus corpus;
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < 10000; ++i) {
            const auto m = corpus.mail(i);
            // The HTML body stands in when there is no plain one, and a mail with neither
            // contributes its sender and subject.
            std::string t = m.from_name + " " + m.subject + " " + m.body_text.value_or(m.body_html.value_or(""));
            // The cut is in bytes and may fall inside a character. The next two steps remove
            // trailing continuation bytes and then their lead byte, so a text ending in a
            // multibyte character, cut or not, loses that character whole and never ends in half
            // of one.
            if (t.size() > 600) t.resize(600);
            while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80) t.pop_back();
            if (!t.empty() && static_cast<unsigned char>(t.back()) >= 0xC0) t.pop_back();
            out.push_back(std::move(t));
        }
        return out;
    }();
    return texts;
}

void BM_SemanticModelLoad(benchmark::State& state) {
    const bool real = state.range(0) == 1;
    // Built in both cases, but outside the timed loop, so it does not affect the figures of the
    // large model.
    GeneratedModel small(40, 0);
    GeneratedModel& model = real ? real_size_model() : small;
    for (auto _ : state) {
        search::SemanticModelSlot slot;  // a fresh process: digests checked again
        const auto loaded = slot.load(model.folder, model.files);
        if (!loaded.model) state.SkipWithError("model not loaded");
        benchmark::DoNotOptimize(loaded.model.get());
    }
    state.SetLabel(real ? "published size, digests checked" : "test size, digests checked");
}
BENCHMARK(BM_SemanticModelLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// One slot for the whole process, unlike the load benchmark, which makes a new one per iteration.
// The result is null when loading failed, and both callers test for that.
std::shared_ptr<const search::SemanticModel> loaded_real_model() {
    static search::SemanticModelSlot slot;
    return slot.load(real_size_model().folder, real_size_model().files).model;
}

void BM_SemanticEmbedText(benchmark::State& state) {
    const auto model = loaded_real_model();
    if (!model) {
        state.SkipWithError("model not loaded");
        return;
    }
    const auto& texts = mail_texts();
    std::size_t i = 0;
    for (auto _ : state) {
        // Walks through the 10,000 texts and starts over, so the reported time is an average over
        // mails of different lengths and languages.
        benchmark::DoNotOptimize(search::semantic_embed_text(*model, texts[i++ % texts.size()]));
    }
    state.SetLabel("one mail text of up to 600 bytes");
}
BENCHMARK(BM_SemanticEmbedText)->Unit(benchmark::kMicrosecond);

// The JavaScript tokenizer's best of three rounds over the same texts.
std::optional<double> js_encode_ms(const std::string& tokenizer_path, std::size_t& js_ids) {
    // Each way of getting no figure, from being switched off to a failed run or unreadable output,
    // ends in nullopt. The benchmark then just leaves out the JavaScript counters.
    const char* off = std::getenv("CORVANE_BENCH_JS");
    if (off && std::string(off) == "0") return std::nullopt;
    TempDir dir;
    json::Array list;
    for (const auto& t : mail_texts()) list.emplace_back(t);
    const auto texts_path = dir.path / "texts.json";
    // The temporary stream is closed at the end of this statement, so node finds the complete
    // file.
    std::ofstream(texts_path) << json::to_text(json::Value(std::move(list)));
    const std::string script = std::string(CORVANE_BENCH_SOURCE_DIR) + "/tests/search/tokenizer_oracle/time_encode.mjs";
    // The paths stand in plain single quotes, so none of them may contain one. The last argument
    // is the number of rounds.
    const std::string cmd = fmt::format("node '{}' '{}' '{}' 3", script, tokenizer_path, texts_path.string());
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the command; a shell that cannot find node also ends with a non-zero status
    // and is caught here.
    if (pclose(p) != 0) return std::nullopt;
    const auto parsed = json::parse(out);
    if (!parsed.ok()) return std::nullopt;
    const auto* ms = parsed->find("encode_ms");
    const auto* ids = parsed->find("ids");
    if (!ms || !ids) return std::nullopt;
    js_ids = static_cast<std::size_t>(ids->number());
    return ms->number();
}

void BM_Tokenize10000MailTexts(benchmark::State& state) {
    const auto model = loaded_real_model();
    if (!model) {
        state.SkipWithError("model not loaded");
        return;
    }
    const auto& texts = mail_texts();
    std::size_t ids = 0;
    for (auto _ : state) {
        // Reset for each pass, so that after the loop it holds the ids of one pass and not of
        // three.
        ids = 0;
        for (const auto& t : texts) {
            const auto encoded = model->tokenizer().encode(t);
            ids += encoded ? encoded->size() : 0;
        }
        benchmark::DoNotOptimize(ids);
    }
    std::size_t js_ids = 0;
    // Runs after the timed loop and so adds nothing to the C++ figure. same_ids compares how many
    // ids both tokenizers produced in total, not the ids themselves.
    if (const auto js = js_encode_ms(real_size_model().tokenizer_path(), js_ids)) {
        state.counters["js_ms"] = *js;
        state.counters["same_ids"] = js_ids == ids ? 1 : 0;
    }
    state.counters["ids"] = static_cast<double>(ids);
}
BENCHMARK(BM_Tokenize10000MailTexts)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100,000 cached mails of the corpus in a file of its own, made once.
struct RuleMailbox {
    // Declared before `db`, so the database is released before its folder goes.
    TempDir dir;
    std::shared_ptr<storage::Db> db;
    RuleMailbox() {
        storage::DbOpenOptions o;
        o.key = std::string(64, 'c');
        o.vec_extension = CORVANE_VEC0_SO;
        auto opened = storage::db_open(dir.path / "velta-mails.sqlite", o);
        if (!opened.ok()) throw std::runtime_error(opened.error().text());
        db = *opened;
        MailCorpus corpus;
        (void)db->with_connection([&](storage::Connection& c) -> Result<> {
            VELTA_TRY(c.execute("INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
                                "smtp_port, smtp_security, created_at) VALUES ('acc-1', 'a@x', 'h', 993, 'ssl', 'h', "
                                "465, 'ssl', 1)"));
            // All rows go in through one statement and one transaction, which avoids a commit per
            // mail.
            return storage::with_transaction(c, [&]() -> Result<> {
                VELTA_ASSIGN_OR_RETURN(
                    storage::Statement st,
                    c.prepare("INSERT INTO emails_cache (id, account_id, folder, uid, message_id, from_name, "
                              "from_addr, subject, received_at, snippet, has_attachments) VALUES (?1, 'acc-1', ?2, "
                              "?3, ?4, ?5, ?6, ?7, ?8, substr(?9, 1, 200), ?10)"));
                for (std::uint32_t i = 0; i < 100000; ++i) {
                    const CorpusMail m = corpus.mail(i);
                    // The loop index serves as uid and as part of the id, which keeps both unique
                    // although all mails are put under one account. The body is kept just as a
                    // preview of 200 characters, and mails 0, 7, 14 and so on have attachments,
                    // 14,286 in all.
                    VELTA_TRY(st.execute({fmt::format("acc-1:{}:{}", m.folder, i), m.folder, i, m.message_id,
                                          m.from_name, m.from_addr, m.subject, m.date,
                                          m.body_text.value_or(m.body_html.value_or("")), i % 7 == 0}));
                }
                return ok();
            });
        });
    }
};

// The first benchmark that needs the mailbox fills it, before its timed loop; the other one reuses
// it.
RuleMailbox& rule_mailbox() {
    static RuleMailbox box;
    return box;
}

// Rules as a user writes them: a sender's domain, words of the subject or
// the preview, attachments; most mails match none, so every rule is tried.
std::vector<search::Rule> bench_rules() {
    MailCorpus corpus;
    std::vector<search::Rule> rules;
    const char* categories[] = {"promotions", "newsletters", "notifications", "primary"};
    for (int i = 0; i < 20; ++i) {
        search::Rule r;
        r.id = fmt::format("r{}", i);
        r.category = categories[i % 4];
        // Even rules ask for all their conditions and odd ones for any, so both ways of combining
        // are measured.
        r.match = i % 2 ? "any" : "all";
        r.conditions.push_back({"subject", corpus.word(i % 3, 500 + static_cast<std::size_t>(i) * 13)});
        // Every third rule tests the sender's domain and the others a word of the body: rule 3
        // looks for sender3.example, rule 4 for word 904 of language 1.
        r.conditions.push_back({i % 3 ? "body" : "domain", i % 3 ? corpus.word(i % 3, 900 + static_cast<std::size_t>(i))
                                                                 : fmt::format("sender{}.example", i)});
        // Affects rules 0, 5, 10 and 15. Rules 5 and 15 use "any", so an attachment alone can
        // satisfy them.
        if (i % 5 == 0) r.conditions.push_back({"attachment", "true"});
        rules.push_back(std::move(r));
    }
    return rules;
}

void BM_ApplyCategoryRules(benchmark::State& state) {
    auto& box = rule_mailbox();
    const auto rules = bench_rules();
    std::uint64_t matched = 0;
    for (auto _ : state) {
        auto applied = storage::db_apply_category_rules(*box.db, rules);
        if (!applied.ok()) state.SkipWithError(applied.error().text().c_str());
        else matched = *applied;
    }
    state.counters["matched"] = static_cast<double>(matched);
    state.SetLabel("20 rules over 100,000 cached mails");
}
BENCHMARK(BM_ApplyCategoryRules)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PreviewCategoryRule(benchmark::State& state) {
    auto& box = rule_mailbox();
    // Rule 1 uses "any" with a subject word and a body word and has no attachment condition, so
    // the preview has to look at the text of the mails.
    const auto rule = bench_rules()[1];
    std::uint64_t count = 0;
    for (auto _ : state) {
        auto preview = storage::db_recent_senders(*box.db, rule);
        if (!preview.ok()) state.SkipWithError(preview.error().text().c_str());
        else count = preview->count;
    }
    state.counters["matched"] = static_cast<double>(count);
    state.SetLabel("one rule over 100,000 cached mails");
}
BENCHMARK(BM_PreviewCategoryRule)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velta::bench
