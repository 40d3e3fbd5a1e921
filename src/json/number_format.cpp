#include "json/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace velta::json {

void append_uint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

namespace {

// Lays out the shortest digits of a number: `digits` (no leading zeros) times
// ten to the power `exp`. Plain decimal while the number has at most 16
// integer digits or at most 5 leading fraction zeros, exponent form beyond.
void layout(std::string& out, bool negative, const char* digits, int length, int exp) {
    if (negative) out.push_back('-');
    const int kk = length + exp;  // 10^(kk-1) <= |v| < 10^kk
    if (exp >= 0 && kk <= 16) {
        out.append(digits, static_cast<std::size_t>(length));
        out.append(static_cast<std::size_t>(exp), '0');
        out.append(".0");
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(digits + kk, static_cast<std::size_t>(length - kk));
    } else if (kk > -5 && kk <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, static_cast<std::size_t>(length));
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<std::size_t>(length - 1));
        }
        out.push_back('e');
        char buf[8];
        auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
        out.append(buf, r.ptr);
    }
}

// Splits the shortest scientific text ("-1.2345e+06") into digits and exponent.
template <class F>
void append_shortest(std::string& out, F v) {
    if (v == 0) {
        out.append(std::signbit(static_cast<double>(v)) ? "-0.0" : "0.0");
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    char digits[32];
    int length = 0;
    const char* e = p;
    while (e < r.ptr && *e != 'e') {
        if (*e != '.') digits[length++] = *e;
        ++e;
    }
    int sci_exp = 0;
    if (e < r.ptr) std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), r.ptr, sci_exp);
    // Drop trailing zeros of the mantissa (to_chars gives none, but be safe).
    while (length > 1 && digits[length - 1] == '0') --length;
    // sci: d.ddd * 10^sci_exp  ->  ddd * 10^(sci_exp - (length - 1))
    layout(out, negative, digits, length, sci_exp - (length - 1));
}

}  // namespace

void append_double(std::string& out, double v) { append_shortest(out, v); }
void append_float(std::string& out, float v) { append_shortest(out, v); }

std::string format_double(double v) {
    std::string s;
    append_double(s, v);
    return s;
}

}  // namespace velta::json
