// The POP3 UIDL listing of a very large mailbox: 16 MiB of "n uid" lines
// checked, decoded and parsed as the session does it after the multi-line
// read.

#include <benchmark/benchmark.h>

#include <string>

#include "mail/mime/utf8_lossy.h"
#include "mail/pop3/pop3_status.h"

namespace velta::bench {
namespace {

std::string uidl_listing(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 64);
    for (std::uint32_t n = 1; out.size() < bytes; ++n)
        out += std::to_string(n) + " 000" + std::to_string(n * 2654435761u) + "a3f9c2e1b7d5\r\n";
    return out;
}

void BM_Pop3UidlParse16MiB(benchmark::State& state) {
    const std::string listing = uidl_listing(16u << 20);
    std::size_t entries = 0;
    for (auto _ : state) {
        auto parsed = mail::is_valid_utf8_text(listing) ? pop3::pop3_parse_uidl(listing)
                                                        : pop3::pop3_parse_uidl(mail::utf8_lossy(listing));
        entries = parsed.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_Pop3UidlParse16MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velta::bench
