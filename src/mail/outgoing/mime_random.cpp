#include "mail/outgoing/mime_random.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "core/random.h"

namespace velta::mail {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
    std::array<std::uint8_t, N> b{};
    if (!fill_random(b).ok()) {
        // The kernel source does not fail in practice; keep going regardless.
        std::random_device rd;
        for (auto& x : b) x = static_cast<std::uint8_t>(rd());
    }
    return b;
}

}  // namespace

std::string mime_boundary() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(40);
    while (out.size() < 40) {
        for (std::uint8_t b : random_bytes<64>()) {
            if (b >= 248) continue;  // 248 = 4 * 62: no bias
            out += kAlphabet[b % 62];
            if (out.size() == 40) break;
        }
    }
    return out;
}

std::string uuid_v4_hex() {
    auto b = random_bytes<16>();
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(32);
    for (auto x : b) out += fmt::format("{:02x}", x);
    return out;
}

std::string rfc5322_date(std::chrono::system_clock::time_point t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{}, {} {} {:04} {:02}:{:02}:{:02} +0000", kDays[tm.tm_wday], tm.tm_mday,
                       kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace velta::mail
