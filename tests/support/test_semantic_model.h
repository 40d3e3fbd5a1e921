#pragma once
// A small word-embedding model made by the tests: a WordPiece tokenizer of a
// few dozen tokens (BERT normalisation and pre-tokenisation) and one
// 256-byte row per token, with the file table (sizes, digests) that fits it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "search/semantic_model_files.h"

namespace velta::test {

struct TestSemanticModel {
    std::string tokenizer_json;
    std::string embeddings;  // rows of 256 signed bytes, row r for token r
    std::vector<search::SemanticModelFile> files;  // sizes and digests of the two above

    TestSemanticModel();
    // `files` points into this object.
    TestSemanticModel(const TestSemanticModel&) = delete;
    TestSemanticModel& operator=(const TestSemanticModel&) = delete;
    // The id of a token of the vocabulary.
    std::uint32_t id(const std::string& token) const;
    // Both files into `folder` (created).
    void write_to(const std::filesystem::path& folder) const;

private:
    std::string embeddings_sha_, tokenizer_sha_;
    std::vector<std::string> vocab_;
};

}  // namespace velta::test
