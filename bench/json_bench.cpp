// JSON reading and writing against nlohmann-json on the same documents:
// generic values (parse, write) and typed records (read straight from text,
// write directly). Documents are lists of message-like records, generated
// here, from a few KB to several MB.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/convert.h"
#include "json/parse.h"

namespace velta::bench {

// An empty name becomes null in the nlohmann mapping below; addr is a plain string that its reader
// demands.
struct BenchAddress {
    std::optional<std::string> name;
    std::string addr;
};

// Both libraries fill and write this one struct, so a new field has to go into the Record fields,
// from_json, to_json and make_mails together. If one is missed, the two sides no longer do the
// same work.
struct BenchMail {
    std::uint32_t uid = 0;
    std::string folder;
    std::optional<std::string> message_id;
    std::string subject;
    std::string snippet;
    std::int64_t received_at = 0;
    bool seen = false;
    bool flagged = false;
    double score = 0;
    std::vector<std::string> labels;
    std::vector<BenchAddress> to;
};

}  // namespace velta::bench

namespace velta {
// An explicit specialisation has to stand in a namespace enclosing the template, which is why
// velta::bench is closed here and reopened after the two records. Both must also come before the
// first use that would instantiate them.
template <>
struct json::Record<bench::BenchAddress> {
    static constexpr std::string_view name = "BenchAddress";
    static constexpr auto fields = std::tuple{json::optional("name", &bench::BenchAddress::name),
                                              json::required("addr", &bench::BenchAddress::addr)};
};
template <>
struct json::Record<bench::BenchMail> {
    using M = bench::BenchMail;
    static constexpr std::string_view name = "BenchMail";
    // The key strings have to match those in from_json and to_json for BenchMail, because both
    // libraries read the text that these fields produce.
    static constexpr auto fields = std::tuple{
        json::required("uid", &M::uid),
        json::required("folder", &M::folder),
        json::optional("messageId", &M::message_id),
        json::required("subject", &M::subject),
        json::required("snippet", &M::snippet),
        json::required("receivedAt", &M::received_at),
        json::defaulted("seen", &M::seen),
        json::defaulted("flagged", &M::flagged),
        json::defaulted("score", &M::score),
        json::defaulted("labels", &M::labels),
        json::defaulted("to", &M::to),
    };
};
}  // namespace velta

namespace velta::bench {

// nlohmann finds this by argument-dependent lookup, so it has to stay in the namespace of
// BenchAddress. at() throws when a key is absent, so a missing name has to be in the text as null
// rather than left out.
void from_json(const nlohmann::json& j, BenchAddress& a) {
    const auto& n = j.at("name");
    // get<std::string>() throws on null, so null is turned into an empty optional first; reset
    // also clears a value the target already held.
    if (n.is_null()) {
        a.name.reset();
    } else {
        a.name = n.get<std::string>();
    }
    j.at("addr").get_to(a.addr);
}
void to_json(nlohmann::json& j, const BenchAddress& a) {
    // Both arms of the conditional are wrapped in nlohmann::json because a string and nullptr have
    // no common type.
    j = nlohmann::json{{"name", a.name ? nlohmann::json(*a.name) : nlohmann::json(nullptr)},
                       {"addr", a.addr}};
}
void from_json(const nlohmann::json& j, BenchMail& m) {
    j.at("uid").get_to(m.uid);
    j.at("folder").get_to(m.folder);
    const auto& id = j.at("messageId");
    if (id.is_null()) {
        m.message_id.reset();
    } else {
        m.message_id = id.get<std::string>();
    }
    j.at("subject").get_to(m.subject);
    j.at("snippet").get_to(m.snippet);
    j.at("receivedAt").get_to(m.received_at);
    j.at("seen").get_to(m.seen);
    j.at("flagged").get_to(m.flagged);
    j.at("score").get_to(m.score);
    j.at("labels").get_to(m.labels);
    // The vector conversion calls the BenchAddress overload of from_json for each element.
    j.at("to").get_to(m.to);
}
void to_json(nlohmann::json& j, const BenchMail& m) {
    j = nlohmann::json{{"uid", m.uid},
                       {"folder", m.folder},
                       {"messageId", m.message_id ? nlohmann::json(*m.message_id) : nlohmann::json(nullptr)},
                       {"subject", m.subject},
                       {"snippet", m.snippet},
                       {"receivedAt", m.received_at},
                       {"seen", m.seen},
                       {"flagged", m.flagged},
                       {"score", m.score},
                       {"labels", m.labels},
                       {"to", m.to}};
}

namespace {

// The fixed seed makes every call replay the same random sequence, so separate calls with one
// count work on equal mails.
std::vector<BenchMail> make_mails(std::size_t count) {
    std::mt19937 rng(42);
    // The lambda holds rng by reference, so each word moves the shared sequence on; changing one
    // length shifts all later random values.
    auto word = [&](std::size_t len) {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
        std::string w;
        for (std::size_t i = 0; i < len; ++i) w.push_back(letters[rng() % 26]);
        return w;
    };
    std::vector<BenchMail> mails;
    mails.reserve(count);
    // The remainders of i vary the shape of the records. Mail 5 gets uid 1005, folder INBOX, a
    // message id, seen but not flagged, one label and three recipients, the second without a name.
    for (std::size_t i = 0; i < count; ++i) {
        BenchMail m;
        m.uid = static_cast<std::uint32_t>(1000 + i);
        m.folder = i % 3 ? "INBOX" : "Archives/2024";
        if (i % 4) m.message_id = "<" + word(12) + "@" + word(6) + ".example>";
        // The quotes need escaping in JSON and the accented letter is a two-byte UTF-8 sequence,
        // so string handling is not pure ASCII copying.
        m.subject = "Re: " + word(8) + " " + word(5) + " caf\xc3\xa9 \"" + word(4) + "\"";
        m.snippet = word(40) + "\n" + word(30) + " \xe2\x80\x94 " + word(20);
        m.received_at = 1700000000 + static_cast<std::int64_t>(i) * 37;
        m.seen = i % 2;
        m.flagged = i % 7 == 0;
        // Gives a value from 0 to 99.999 in steps of a thousandth, so numbers with fractions are
        // covered too.
        m.score = static_cast<double>(rng() % 100000) / 1000.0;
        for (std::size_t k = 0; k < i % 4; ++k) m.labels.push_back(word(6));
        for (std::size_t k = 0; k < 1 + i % 3; ++k) {
            BenchAddress a;
            if (k % 2 == 0) a.name = word(5) + " " + word(7);
            a.addr = word(7) + "@" + word(5) + ".org";
            m.to.push_back(a);
        }
        mails.push_back(std::move(m));
    }
    return mails;
}

// One document per benchmark argument: the number of records.
const std::string& document(std::size_t count) {
    // Each text is built once and kept for the whole run. Map nodes do not move on insertion, so
    // references handed out earlier stay valid when another size is added. No lock guards the map,
    // so callers have to run on one thread.
    static std::map<std::size_t, std::string> docs;
    auto it = docs.find(count);
    if (it == docs.end()) it = docs.emplace(count, json::to_text(make_mails(count))).first;
    return it->second;
}

// Call this after the timing loop, when iterations() holds the finished count; the product is the
// total from which the library reports bytes per second.
void set_bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["doc_bytes"] = static_cast<double>(bytes);
}

void BM_JsonParse_Velta(benchmark::State& state) {
    const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The value is destroyed at the end of each pass, so the time includes freeing the tree as
        // well as building it.
        auto v = json::parse(doc);
        benchmark::DoNotOptimize(v);
    }
    set_bytes(state, doc.size());
}

void BM_JsonParse_Nlohmann(benchmark::State& state) {
    const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto v = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(v);
    }
    set_bytes(state, doc.size());
}

void BM_JsonWrite_Velta(benchmark::State& state) {
    const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
    // Parsed once ahead of the loop, so only writing is timed.
    const json::Value v = *json::parse(doc);
    for (auto _ : state) {
        std::string out = json::to_text(v);
        benchmark::DoNotOptimize(out);
    }
    set_bytes(state, doc.size());
}

void BM_JsonWrite_Nlohmann(benchmark::State& state) {
    const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
    const nlohmann::json v = nlohmann::json::parse(doc);
    for (auto _ : state) {
        std::string out = v.dump();
        benchmark::DoNotOptimize(out);
    }
    // The rate is based on the length of the source text, as in the Velta variant, not on the
    // length of out, so both rates share one base.
    set_bytes(state, doc.size());
}

void BM_JsonRecordRead_Velta(benchmark::State& state) {
    const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto mails = json::from_text<std::vector<BenchMail>>(doc);
        benchmark::DoNotOptimize(mails);
    }
    set_bytes(state, doc.size());
}

void BM_JsonRecordRead_Nlohmann(benchmark::State& state) {
    const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Two steps are timed together: parsing into a generic tree, then converting that tree
        // through from_json.
        auto mails = nlohmann::json::parse(doc).get<std::vector<BenchMail>>();
        benchmark::DoNotOptimize(mails);
    }
    set_bytes(state, doc.size());
}

void BM_JsonRecordWrite_Velta(benchmark::State& state) {
    const auto mails = make_mails(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = json::to_text(mails);
        // The mails do not change between passes, so the size from the last pass holds for all of
        // them.
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    set_bytes(state, bytes);
}

void BM_JsonRecordWrite_Nlohmann(benchmark::State& state) {
    const auto mails = make_mails(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Builds a full tree through to_json on every pass before dumping it, and that cost is
        // part of the result.
        std::string out = nlohmann::json(mails).dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    set_bytes(state, bytes);
}

// About 8 KB, 400 KB and 8 MB of text.
#define CORVANE_JSON_SIZES ->Arg(20)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond)

// The macro continues the registration expression with three arguments, so each function runs at
// three sizes. Benchmarks that call document() with the same count share one text.
BENCHMARK(BM_JsonParse_Velta) CORVANE_JSON_SIZES;
BENCHMARK(BM_JsonParse_Nlohmann) CORVANE_JSON_SIZES;
BENCHMARK(BM_JsonWrite_Velta) CORVANE_JSON_SIZES;
BENCHMARK(BM_JsonWrite_Nlohmann) CORVANE_JSON_SIZES;
BENCHMARK(BM_JsonRecordRead_Velta) CORVANE_JSON_SIZES;
BENCHMARK(BM_JsonRecordRead_Nlohmann) CORVANE_JSON_SIZES;
BENCHMARK(BM_JsonRecordWrite_Velta) CORVANE_JSON_SIZES;
BENCHMARK(BM_JsonRecordWrite_Nlohmann) CORVANE_JSON_SIZES;

}  // namespace
}  // namespace velta::bench
