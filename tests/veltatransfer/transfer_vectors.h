#pragma once
// The committed outputs of independent implementations
// (tools/pqc-vectors/make-vectors.mjs), and a random source that yields
// fixed bytes so that encapsulation can be compared with them.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/source_paths.h"
#include "core/ui_language.h"
#include "veltatransfer/pqc/random_source.h"

namespace transfer_test {

inline const nlohmann::json& vectors() {
    static const nlohmann::json v = [] {
        std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tests/veltatransfer/vectors/pqc.json");
        return nlohmann::json::parse(in);
    }();
    return v;
}

inline std::vector<std::uint8_t> unhex(const std::string& h) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}
inline std::vector<std::uint8_t> unhex(const nlohmann::json& j) { return unhex(j.get<std::string>()); }

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const nlohmann::json& j) {
    auto v = unhex(j);
    if (v.size() != N) throw std::runtime_error("vector of the wrong size");
    std::array<std::uint8_t, N> a{};
    std::copy(v.begin(), v.end(), a.begin());
    return a;
}

// Yields the given bytes in order; running out is a test fault.
class FixedRandom final : public velta::transfer::RandomSource {
public:
    explicit FixedRandom(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void fill(std::span<std::uint8_t> out) override {
        if (at_ + out.size() > bytes_.size()) throw std::runtime_error("fixed randomness exhausted");
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), out.size(), out.begin());
        at_ += out.size();
    }
    std::size_t left() const { return bytes_.size() - at_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The text `f` gives in French, English and German, in that order.
template <class F>
std::vector<std::string> in_each_language(F f) {
    std::vector<std::string> out;
    for (auto l : {velta::UiLanguage::French, velta::UiLanguage::English, velta::UiLanguage::German}) {
        velta::set_ui_language(l);
        out.push_back(f());
    }
    return out;
}

}  // namespace transfer_test
