#pragma once
// The normalisers a tokenizer file may name: BertNormalizer, Lowercase,
// NFC, NFD, NFKC, NFKD, StripAccents, Strip, Replace and Sequence.

#include <memory>
#include <string>

#include "core/result.h"
#include "json/value.h"

namespace velta::search::tok {

class Normalizer {
public:
    virtual ~Normalizer() = default;
    virtual void normalize(std::u32string& text) const = 0;
};

// Null for a JSON null (no normalisation); an error for an unknown type.
Result<std::unique_ptr<const Normalizer>> normalizer_from_json(const json::Value& v);

}  // namespace velta::search::tok
