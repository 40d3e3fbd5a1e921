/*
 * Checks a folder of files against a table of sizes and digests, using real files in a temporary
 * folder. The same folder is checked twice, and only one file is rewritten in between, so the
 * second result depends on that rewrite alone.
 */
#include "search/semantic_model_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "storage/storage_test_support.h"
#include "support/log_capture.h"

namespace velta::search {
namespace {

constexpr std::string_view kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(SemanticModelFiles, DigestsDecideWhatADownloadKeeps) {
    storage::testing::TempDir dir;
    const SemanticModelFile files[] = {{"embeddings.i8", 3, kAbc}, {"tokenizer.json", 0, kEmpty}};
    std::ofstream(dir.path() / "embeddings.i8") << "abc";
    std::ofstream(dir.path() / "tokenizer.json");
    EXPECT_TRUE(semantic_model_digests_match(dir.path(), files));

    // The right size with other content is refused, and said so.
    auto mark = test::LogCapture::get().mark();
    // Opening the stream truncates the file, and "abd" is again three bytes, so a check of sizes
    // alone would still pass.
    std::ofstream(dir.path() / "embeddings.i8") << "abd";
    EXPECT_FALSE(semantic_model_digests_match(dir.path(), files));
    EXPECT_NE(test::LogCapture::get().since(mark).find("empreinte de embeddings.i8 incorrecte"), std::string::npos);

    // The built-in table's placeholders match no file.
    for (const auto& f : kSemanticModelFiles) {
        EXPECT_EQ(f.sha256.size(), 64u);
        EXPECT_NE(f.sha256, kEmpty);
    }
}

}  // namespace
}  // namespace velta::search
