/*
 * Builds the content security policy and stamps served pages with fresh nonces. configured_csp
 * writes the fixed directives out as text; policy_for_page parses such text, fills the
 * placeholders in one page, adds nonces and digests to script-src and style-src, and writes the
 * header. Page and header must be served as a pair, because the header's nonces match only the
 * page text returned with it. No state is kept between calls.
 */
#include "platform/context/csp.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "platform/context/deployment.h"

namespace velta::platform {

namespace {

// Padded Base64: each started group of 3 bytes gives 4 characters, so a 32-byte SHA-256 gives 4 *
// 11 = 44. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
std::string base64(const unsigned char* data, std::size_t n) {
    std::string out(4 * ((n + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

CspDigest digest_of(CspDigest::Kind kind, std::string_view bytes) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    return {kind, "'sha256-" + base64(md, sizeof md) + "'"};
}

std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
        // After trailing white space j equals i, so no empty word is added.
        if (j > i) words.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return words;
}

std::uint64_t random_u64() {
    std::uint64_t v = 0;
    // getrandom on a few bytes does not fail short once the pool is initialised.
    while (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    }
    return v;
}

// Replaces every placeholder by its own fresh number; returns the nonce sources.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
    std::vector<std::string> sources;
    std::size_t pos = 0;
    while ((pos = page.find(placeholder, pos)) != std::string::npos) {
        std::string number = std::to_string(random_u64());
        page.replace(pos, placeholder.size(), number);
        // The search resumes behind the inserted number. A page with two placeholders gets two
        // different numbers and two sources.
        pos += number.size();
        sources.push_back("'nonce-" + number + "'");
    }
    return sources;
}

void extend_directive(CspDirectives& dirs, std::string_view name, const std::vector<std::string>& nonces,
                      const std::vector<std::string>& digests) {
    // With nothing to add the directive keeps its configured meaning. Browsers ignore
    // 'unsafe-inline' in a list that holds a nonce or digest, so the first one added also ends the
    // inline allowance.
    if (nonces.empty() && digests.empty()) return;
    auto it = std::find_if(dirs.begin(), dirs.end(), [&](const auto& d) { return d.first == name; });
    if (it == dirs.end()) {
        dirs.emplace_back(std::string(name), std::vector<std::string>{});
        // Looked up again because emplace_back may move the storage, which leaves the old iterator
        // invalid.
        it = std::prev(dirs.end());
    }
    auto& sources = it->second;
    // A directive created just above no longer falls back to default-src, so without 'self' the
    // page's own files would be blocked.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.insert(sources.begin(), "'self'");
    sources.insert(sources.end(), nonces.begin(), nonces.end());
    sources.insert(sources.end(), digests.begin(), digests.end());
}

}  // namespace

CspDigest script_digest_of(std::string_view bytes) { return digest_of(CspDigest::Kind::Script, bytes); }
CspDigest style_digest_of(std::string_view bytes) { return digest_of(CspDigest::Kind::Style, bytes); }

std::string configured_csp() {
    using namespace deployment;
    CspDirectives d = {
        {"default-src", {"'self'", "ipc:", "http://ipc.localhost"}},
        {"connect-src",
         {"'self'", "ipc:", "http://ipc.localhost", fmt::format("wss://{}", kServiceApiHost),
          fmt::format("https://{}", kCrashReportHost), "ws://localhost:*"}},
        {"img-src", {"'self'", "data:", "blob:", "https:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", {"'self'", "'unsafe-inline'"}},
        {"frame-src",
         {"'self'", "data:", "blob:", "http://veltalink.localhost", fmt::format("https://{}", kMailLinkPlaceholderHost),
          "veltalink:"}},
    };
    return write_csp(d);
}

CspDirectives parse_csp(std::string_view text) {
    CspDirectives out;
    std::size_t start = 0;
    // For "a;" the passes start at 0 and 2; the second sees an empty piece and adds nothing. The
    // last step sets start to size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        auto words = split_words(text.substr(start, end - start));
        if (!words.empty()) {
            std::string name = words.front();
            words.erase(words.begin());
            // A repeated name stays a separate entry. extend_directive changes the first one,
            // which is also the one browsers honour.
            out.emplace_back(std::move(name), std::move(words));
        }
        start = end + 1;
    }
    return out;
}

std::string write_csp(const CspDirectives& directives) {
    std::string out;
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

ServedPolicy policy_for_page(std::string_view configured, std::string page, const std::vector<CspDigest>& digests) {
    CspDirectives dirs = parse_csp(configured);
    std::vector<std::string> script_digests, style_digests;
    // Splits by kind and keeps the given order within each list.
    for (const auto& d : digests) (d.kind == CspDigest::Kind::Script ? script_digests : style_digests).push_back(d.source);
    auto script_nonces = fill_nonces(page, kScriptNoncePlaceholder);
    auto style_nonces = fill_nonces(page, kStyleNoncePlaceholder);
    extend_directive(dirs, "script-src", script_nonces, script_digests);
    extend_directive(dirs, "style-src", style_nonces, style_digests);
    return {std::move(page), write_csp(dirs)};
}

}  // namespace velta::platform
