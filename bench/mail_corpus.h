#pragma once
// A generated mailbox for the storage and search benchmarks: mails in
// French, English and German with Zipf-distributed words (a few hundred real
// words per language and thousands of rarer invented ones), realistic
// subject and body lengths, a third of the bodies in HTML.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velta::bench {

struct CorpusMail {
    std::uint32_t uid = 0;
    std::string account;
    std::string folder;
    std::string message_id;
    std::string from_name;
    std::string from_addr;
    std::string subject;
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::int64_t date = 0;
    int language = 0;  // 0 fr, 1 en, 2 de
};

class MailCorpus {
public:
    explicit MailCorpus(std::uint32_t seed = 42);
    // The i-th mail; the same index always gives the same mail.
    CorpusMail mail(std::uint32_t i) const;
    // The word of a language at a frequency rank (0 is the most common).
    const std::string& word(int language, std::size_t rank) const { return vocab_[language][rank]; }
    std::size_t vocabulary_size() const { return vocab_[0].size(); }

private:
    std::string sentence(std::mt19937& rng, int language, int words) const;
    std::vector<std::string> vocab_[3];
    std::vector<double> zipf_cdf_;
};

}  // namespace velta::bench
