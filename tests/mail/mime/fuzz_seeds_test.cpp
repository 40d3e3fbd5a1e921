// The fuzz seed corpora as ordinary tests: every seed, each truncation and a
// spread of byte flips go through every decoder entry.
#include "mail/mime/fuzz_entries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velta::mail {
namespace {

// Returns the inputs written out here followed by the content of each .eml fixture, in whatever
// order the directory gives them.
std::vector<std::string> seeds() {
    // The two binary seeds pass their length because a string made from the pointer alone would
    // end at the first zero byte.
    std::vector<std::string> out = {
        "",
        "=?utf-8?B?w6k=?= =?utf-8?Q?=C3?= =?x?q?=?=",
        "a=\r\nb=41=\n=",
        "\x01\x80\xff\xfe\x81\x30",
        "> a \n>> b \n-- \n From x",
        "{\\rtf1\\ansicpg932{\\*\\htmltag <b>}\\u-10179?\\'93\\'fa{{{\\info x}}}\\uc9\\u1}",
        std::string("\x20\x00\x00\x00\x00\x10\x00\x00LZFu\x00\x00\x00\x00\xff\x00\x0f\xff\xff", 22),
        std::string("\x78\x9f\x3e\x22\x01\x00\x02\x05\x90\x06\x00\x10\x00\x00\x00\x02\x00\x00\x00\x1e\x00\x01\x30"
                    "\x01\x00\x00\x00\xff\xff\xff\xff",
                    31),
        "From: a@b\r\nContent-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nFrom: c@d\r\n\r\nx\r\n--d--\r\n",
        "From: a@b\r\nFrom: c@d\r\nAuthentication-Results: x; dmarc=pass (\")\") header.from=b\r\n"
        "List-Id: \"=?utf-8?q?x?=\" <l>\r\nDate: Mon, 1 Jan 2024 00:00:00 -0000\r\n\r\n",
    };
    const auto dir = std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/mail/mime/fixtures";
    // A missing directory throws here and fails the test. Subdirectories are not searched.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".eml") continue;
        // Binary mode keeps CRLF and other bytes exactly as they are in the file.
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out.push_back(ss.str());
    }
    return out;
}

// No output is compared: the test passes when each call returns without a crash or an escaping
// exception. Each input goes to each entry, whatever format it was written for.
TEST(FuzzSeeds, EveryDecoderTakesMutatedSeeds) {
    using Entry = void (*)(std::string_view);
    const Entry entries[] = {fuzz::parse_and_extract, fuzz::encoded_words, fuzz::transfer_decoding,
                             fuzz::charsets,          fuzz::flowed,        fuzz::rtf,
                             fuzz::tnef,              fuzz::digest,        fuzz::metadata};
    // Runs under the sanitizers: a decoder that reads out of bounds or leaks fails here.
    const std::vector<std::string> corpus = seeds();
    ASSERT_FALSE(corpus.empty()) << "no seed files found";
    for (const std::string& seed : corpus) {
        std::vector<std::string> inputs = {seed};
        // Keeps the work per seed bounded: 240 bytes give a step of 10 and 24 positions, and no
        // length gives more than 47. The minimum of 1 is needed because a step of 0 would never
        // end the loop for seeds under 24 bytes.
        const std::size_t step = std::max<std::size_t>(1, seed.size() / 24);
        for (std::size_t i = 0; i < seed.size(); i += step) {
            inputs.push_back(seed.substr(0, i));
            std::string flipped = seed;
            // 0xA5 has the top bit set, so an ASCII byte turns into a non-ASCII one: 0x41 becomes
            // 0xE4.
            flipped[i] = static_cast<char>(flipped[i] ^ 0xA5);
            inputs.push_back(std::move(flipped));
        }
        for (const auto& input : inputs)
            for (Entry e : entries) e(input);
    }
}

}  // namespace
}  // namespace velta::mail
