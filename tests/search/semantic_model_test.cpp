#include "search/semantic_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "search/tokenizer/tokenizer.h"
#include "storage/storage_test_support.h"
#include "support/log_capture.h"
#include "core/sha256_hex.h"
#include "support/test_semantic_model.h"

namespace velta::search {
namespace {

struct ModelFolder {
    storage::testing::TempDir dir;
    test::TestSemanticModel made;
    std::filesystem::path folder = dir.path() / "models" / std::string(kSemanticModelName);
    SemanticModelSlot slot;

    ModelFolder() { made.write_to(folder); }
    std::shared_ptr<const SemanticModel> load() { return slot.load(folder, made.files).model; }
};

// The unit-scaled sum of the rows of `ids`, worked out here.
std::vector<float> expected_vector(const test::TestSemanticModel& m, std::initializer_list<std::uint32_t> ids) {
    std::vector<double> sum(256, 0.0);
    for (auto id : ids)
        for (std::size_t i = 0; i < 256; ++i) sum[i] += static_cast<std::int8_t>(m.embeddings[id * 256 + i]);
    double sq = 0;
    for (double v : sum) sq += v * v;
    std::vector<float> out;
    for (double v : sum) out.push_back(static_cast<float>(v / std::sqrt(sq)));
    return out;
}

void expect_near(const std::optional<SemanticVector>& got, const std::vector<float>& want) {
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), want.size());
    double norm = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR((*got)[i], want[i], 1e-5) << "at " << i;
        norm += (*got)[i] * (*got)[i];
    }
    EXPECT_NEAR(norm, 1.0, 1e-5);
}

TEST(SemanticModel, EmbedsTheSumOfTheTokenRowsLeavingTheUnknownTokenOut) {
    ModelFolder f;
    const auto model = f.load();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->rows(), f.made.embeddings.size() / 256);
    const auto& m = f.made;
    // Lower-cased, split at punctuation, "##" continuations; "zzz" and
    // "unsubscribed" (no "##d") are the unknown token, whose row never counts.
    expect_near(semantic_embed_text(*model, "Invoices, PAYMENT zzz unsubscribe unsubscribed!"),
                expected_vector(m, {m.id("invoice"), m.id("##s"), m.id(","), m.id("payment"), m.id("un"),
                                    m.id("##subscribe"), m.id("!")}));
}

TEST(SemanticModel, TextsWithoutAUsableTokenGiveNothing) {
    ModelFolder f;
    const auto model = f.load();
    ASSERT_TRUE(model);
    for (const char* text : {"", "   ", "zzz qqq", "[UNK]"}) EXPECT_EQ(semantic_embed_text(*model, text), std::nullopt) << text;

    // Rows that cancel out sum to zero.
    std::vector<std::int8_t> table(3 * 256, 0);
    for (std::size_t i = 0; i < 256; ++i) {
        table[2 * 256 + i] = 5;
        table[0 * 256 + i] = -5;
    }
    auto t = Tokenizer::from_json(
        R"({"pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"WordPiece","vocab":{"minus":0,"[UNK]":1,"plus":2}}})");
    ASSERT_TRUE(t.ok());
    const SemanticModel cancelling(std::make_shared<const Tokenizer>(std::move(*t)), std::move(table));
    EXPECT_EQ(semantic_embed_text(cancelling, "plus minus"), std::nullopt);
    EXPECT_TRUE(semantic_embed_text(cancelling, "plus plus minus").has_value());
}

TEST(SemanticModel, OnlyTheFirst2000CharactersCount) {
    ModelFolder f;
    const auto model = f.load();
    ASSERT_TRUE(model);
    // A long unknown word of two-byte letters, then " invoice" ending at
    // character 2000 exactly: what follows is cut off.
    auto text_with = [](std::size_t letters) {
        std::string t;
        for (std::size_t i = 0; i < letters; ++i) t += "é";
        return t + " invoice payment offer";
    };
    expect_near(semantic_embed_text(*model, text_with(1992)), expected_vector(f.made, {f.made.id("invoice")}));
    // One character more and the cut falls inside "invoice".
    EXPECT_EQ(semantic_embed_text(*model, text_with(1993)), std::nullopt);
}

// Put in place by hand: the sizes of the table, digests the table does not
// hold (as with its placeholders). Loading checks the sizes only.
TEST(SemanticModelSlot, AModelPlacedByHandLoadsOnItsSizes) {
    ModelFolder f;
    auto placed = f.made.files;
    for (auto& file : placed) file.sha256 = "0000000000000000000000000000000000000000000000000000000000000000";
    const auto load = f.slot.load(f.folder, placed);
    ASSERT_TRUE(load.model);
    EXPECT_TRUE(semantic_embed_text(*load.model, "invoice").has_value());
    EXPECT_FALSE(semantic_model_digests_match(f.folder, placed)) << "a download of these files stays refused";
}

TEST(SemanticModelSlot, LoadsOnceAndSaysWhyNot) {
    ModelFolder f;
    EXPECT_EQ(f.slot.load(std::nullopt, f.made.files).absence, SemanticModelAbsence::NoModelsDir);

    // One byte short: absent, whatever the tokenizer.
    {
        std::ofstream(f.folder / "embeddings.i8", std::ios::binary) << f.made.embeddings.substr(1);
        const auto load = f.slot.load(f.folder, f.made.files);
        EXPECT_FALSE(load.model);
        EXPECT_EQ(load.absence, SemanticModelAbsence::FilesMissing);
    }
    // A failed load cached nothing: the mended file loads, and is shared.
    f.made.write_to(f.folder);
    const auto first = f.load();
    ASSERT_TRUE(first);
    EXPECT_EQ(f.load(), first);

    // Removal releases the slot, deletes the folder; holders keep their copy.
    ASSERT_TRUE(f.slot.remove(f.folder).ok());
    EXPECT_FALSE(std::filesystem::exists(f.folder));
    EXPECT_TRUE(semantic_embed_text(*first, "invoice").has_value());
    EXPECT_EQ(f.slot.load(f.folder, f.made.files).absence, SemanticModelAbsence::FilesMissing);
    EXPECT_TRUE(f.slot.remove(f.folder).ok());  // already gone
    const auto unset = f.slot.remove(std::nullopt);
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error().text(), "dossier des modèles inconnu");
}

TEST(SemanticModelSlot, AnUnreadableTokenizerIsLoggedAndNotCached) {
    ModelFolder f;
    // A component outside the known set, with sizes and digests that fit it.
    const std::string unknown = R"({"model":{"type":"WordLevel","vocab":{},"unk_token":"x"}})";
    std::ofstream(f.folder / "tokenizer.json", std::ios::binary) << unknown;
    const auto digest = velta::sha256_hex(unknown);
    std::vector<SemanticModelFile> files = f.made.files;
    files[1] = {"tokenizer.json", unknown.size(), digest};
    auto mark = test::LogCapture::get().mark();
    const auto load = f.slot.load(f.folder, files);
    EXPECT_FALSE(load.model);
    EXPECT_EQ(load.absence, SemanticModelAbsence::TokenizerUnreadable);
    EXPECT_NE(test::LogCapture::get().since(mark).find("tokenizer du modèle illisible : "),
              std::string::npos);
    EXPECT_NE(test::LogCapture::get().since(mark).find("model \"WordLevel\" is not supported"), std::string::npos);
}

TEST(SemanticModelSlot, CallersAtOnceShareOneLoad) {
    ModelFolder f;
    std::vector<std::shared_ptr<const SemanticModel>> got(4);
    std::vector<std::thread> threads;
    for (auto& g : got) threads.emplace_back([&f, &g] { g = f.load(); });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(got[0]);
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

}  // namespace
}  // namespace velta::search
