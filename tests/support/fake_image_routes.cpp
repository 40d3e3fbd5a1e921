/*
 * Acts as a token issuer and an image proxy on the fake API: it publishes an RSA-PSS key, signs
 * blinded messages, and later verifies the finished tokens that arrive with image requests. The
 * constructor registers the routes, and their handlers share one State with the FakeImageRoutes
 * object, each holding its mutex for the whole request. The script is read anew on each request,
 * so a change made by a test applies from the next one on. Keys are generated on first use and
 * cached for the process, outside State. The lists of past requests are not kept here but derived
 * from what the services recorded.
 */
#include "support/fake_image_routes.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <stdexcept>

#include "api/tokens/image_token.h"
#include "core/base64.h"
#include "json/parse.h"
#include "json/writer.h"
#include "support/rsa_public_key.h"

namespace velta::test {

namespace {

struct PkeyRelease {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct IssuerKeyPair {
    // Kept for the process: keys of 4096 bits take a while to make.
    std::unique_ptr<EVP_PKEY, PkeyRelease> owned;
    // Borrowed from `owned`; it stays valid when the struct is moved into the cache, because the
    // key itself does not move.
    EVP_PKEY* pkey = nullptr;
    std::vector<std::uint8_t> pss_spki;
    std::vector<std::uint8_t> rsa_spki;
    // The length of each signature, 256 for a 2048-bit key; the proxy route derives the token size
    // from it.
    std::size_t modulus_bytes = 0;
};

// Given a null pointer, i2d_PUBKEY allocates the buffer itself, so it has to be released with
// OPENSSL_free after the copy.
std::vector<std::uint8_t> spki_of(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key, &der);
    if (len <= 0) throw std::runtime_error("i2d_PUBKEY");
    std::vector<std::uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

// The issuers' layout has two-byte lengths for the outer SEQUENCE and the
// BIT STRING; a small key's minimal DER has one-byte ones, so they are
// widened (the same structure, non-minimal lengths).
std::vector<std::uint8_t> with_wide_lengths(std::vector<std::uint8_t> der) {
    // Only an outer length of the form 81 LL (128 to 255 bytes) is rewritten. A 2048-bit key
    // already needs two-byte lengths and is returned unchanged.
    if (der.size() < 3 || der[1] != 0x81) return der;
    // The two zero bytes are filled in at the end, once the inner size is known.
    std::vector<std::uint8_t> out{0x30, 0x82, 0x00, 0x00};
    const std::size_t alg_len = der[4];  // 30 81 LL | 30 L …
    out.insert(out.end(), der.begin() + 3, der.begin() + 3 + 2 + static_cast<std::ptrdiff_t>(alg_len));
    std::size_t at = 3 + 2 + alg_len;
    if (der[at] != 0x03 || der[at + 1] != 0x81) throw std::runtime_error("unexpected SPKI layout");
    const std::size_t bits_len = der[at + 2];
    // The old length byte becomes the low one: 03 81 9F turns into 03 82 00 9F.
    out.insert(out.end(), {0x03, 0x82, 0x00, static_cast<std::uint8_t>(bits_len)});
    out.insert(out.end(), der.begin() + static_cast<std::ptrdiff_t>(at + 3), der.end());
    // The content is one byte longer than before, so an old length of FF becomes 01 00 and the
    // high byte matters.
    const std::size_t inner = out.size() - 4;
    out[2] = static_cast<std::uint8_t>(inner >> 8);
    out[3] = static_cast<std::uint8_t>(inner);
    return out;
}

// The hash, the MGF1 hash and the salt length are fixed at generation, so they become part of the
// key's algorithm parameters and are encoded in pss_spki. The salt is 48 bytes, the size of a
// SHA-384 digest.
IssuerKeyPair make_issuer_key(int bits) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_keygen_md(ctx, EVP_sha384()) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_keygen_mgf1_md(ctx, EVP_sha384()) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(ctx, 48) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
        throw std::runtime_error("RSA-PSS key generation failed");
    EVP_PKEY_CTX_free(ctx);
    IssuerKeyPair pair;
    pair.owned.reset(key);
    pair.pkey = key;
    pair.pss_spki = with_wide_lengths(spki_of(key));
    // The same numbers under rsaEncryption.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // With a null target OpenSSL allocates the number, which is why n and e start as null and are
    // freed below.
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    pair.modulus_bytes = static_cast<std::size_t>(BN_num_bytes(n));
    pair.rsa_spki = corvane_test::rsa_encryption_spki(n, e);
    BN_free(n);
    BN_free(e);
    return pair;
}

// `which` tells keys of equal size apart: 0 signs and verifies normally, 1 stands in for it under
// OtherKey. The lock is held during generation, so a key is made once. The reference stays good
// after the unlock, since map entries do not move and none is erased.
const IssuerKeyPair& issuer_key(int bits, int which) {
    static std::mutex mu;
    static std::map<std::pair<int, int>, IssuerKeyPair> keys;
    std::lock_guard lock(mu);
    auto it = keys.find({bits, which});
    if (it == keys.end()) it = keys.emplace(std::pair{bits, which}, make_issuer_key(bits)).first;
    return it->second;
}

// Computes m^d mod n with no hashing or padding, because the client has already encoded and
// blinded the message. Removing the blinding factor from the result then leaves an ordinary PSS
// signature.
std::vector<std::uint8_t> raw_sign(const IssuerKeyPair& key, std::span<const std::uint8_t> message) {
    BIGNUM* n = nullptr;
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(key.pkey, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key.pkey, OSSL_PKEY_PARAM_RSA_D, &d);
    BIGNUM* m = BN_bin2bn(message.data(), static_cast<int>(message.size()), nullptr);
    BIGNUM* s = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(s, m, d, n, ctx);
    std::vector<std::uint8_t> out(key.modulus_bytes);
    // Pads with leading zeros to the modulus size; a numerically small result would otherwise come
    // out short and fail the length check on the token.
    BN_bn2binpad(s, out.data(), static_cast<int>(out.size()));
    BN_CTX_free(ctx);
    BN_free(s);
    BN_free(m);
    BN_clear_free(d);
    BN_free(n);
    return out;
}

// Hashes the message itself, so callers pass it unhashed. A failed setup step gives false just
// like a wrong signature. `pctx` belongs to `md` and is not freed separately.
bool pss_verifies(const IssuerKeyPair& key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> sig) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = EVP_DigestVerifyInit(md, &pctx, EVP_sha384(), nullptr, key.pkey) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 48) == 1 &&
              EVP_DigestVerify(md, sig.data(), sig.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Accepts `u` only as the sole parameter: "/v1/img?u=a&w=5" gives nothing. An ampersand within the
// picture's URL therefore has to arrive as %26.
std::optional<std::string> query_u(const std::string& target) {
    const auto q = target.find("?u=");
    if (q == std::string::npos || target.find('&', q) != std::string::npos) return std::nullopt;
    return form_decode(std::string_view(target).substr(q + 3));
}

std::int64_t real_week() { return api::current_week_start(std::chrono::system_clock::now()); }

}  // namespace

// The methods here do not lock; the caller must already hold `mu`, which is not recursive.
struct FakeImageRoutes::State {
    std::mutex mu;
    ImageScript script;
    // Token texts exactly as sent, not their decoded bytes.
    std::set<std::string> spent;
    std::size_t accepted = 0;
    int bearer_served = 0;

    std::int64_t week() const { return script.week_start.value_or(real_week()); }
    const IssuerKeyPair& key() const { return issuer_key(script.key_bits, 0); }
    bool bearer_ok(const RouteCall& c) const {
        const auto auth = c.request.header("authorization");
        return (auth && *auth == "Bearer " + script.api_key) || c.session_account();
    }
};

// The handlers capture the shared state rather than `this`, so they stay valid if the services
// outlive this object. The services in turn must outlive it, as the request lists are read through
// the reference.
FakeImageRoutes::FakeImageRoutes(FakeMakerServices& services) : services_(services), state_(std::make_shared<State>()) {
    auto state = state_;
    services.route(ServiceBase::Api, "GET", "/health", [state](RouteCall&) {
        std::lock_guard lock(state->mu);
        return state->script.health;
    });
    services.route(ServiceBase::Api, "GET", "/v1/usage", [state](RouteCall& c) {
        std::lock_guard lock(state->mu);
        if (!state->bearer_ok(c)) return FakeReply{401, {}, "", {}, "Unauthorized"};
        return state->script.usage;
    });
    services.route(ServiceBase::Api, "GET", "/v1/tokens/key", [state](RouteCall&) {
        std::lock_guard lock(state->mu);
        const ImageScript& s = state->script;
        std::string key;
        switch (s.key_form) {
            case IssuerKeyForm::Pss: key = base64url_nopad_encode(state->key().pss_spki); break;
            case IssuerKeyForm::Padded: {
                key = base64_encode(state->key().pss_spki);
                for (char& ch : key) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
                // Base64 has no padding when the byte count is a multiple of three, so one "=" is
                // added to keep this form distinct.
                if (key.back() != '=') key += "=";
                break;
            }
            case IssuerKeyForm::RsaEncryption: key = base64url_nopad_encode(state->key().rsa_spki); break;
            case IssuerKeyForm::OtherKey: key = base64url_nopad_encode(issuer_key(s.key_bits, 1).pss_spki); break;
        }
        std::string body;
        json::Writer w(body);
        w.begin_object();
        w.key("weekStart");
        w.int_(state->week());
        w.key("publicKey");
        w.string(key);
        w.key("batchMax");
        w.uint(s.batch_max);
        w.end_object();
        return json_reply(200, body);
    });
    services.route(ServiceBase::Api, "POST", "/v1/tokens", [state](RouteCall& c) {
        std::lock_guard lock(state->mu);
        if (!state->bearer_ok(c)) return not_authenticated();
        auto body = c.json_body();
        const json::Value* blinded = body && body->is_object() ? body->if_object()->find("blinded") : nullptr;
        if (!blinded || !blinded->is_array()) return error_reply(400, "invalid_request");
        const ImageScript& s = state->script;
        // Under OtherKey the signatures match the published key, so the client's own check passes.
        // The proxy route still verifies with key 0 and refuses such tokens as invalid.
        const IssuerKeyPair& key = s.key_form == IssuerKeyForm::OtherKey ? issuer_key(s.key_bits, 1) : state->key();
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.key("blindSignatures");
        w.begin_array();
        const auto& list = *blinded->if_array();
        // With five messages, a scripted 3 answers three and a scripted 9 answers five.
        const std::size_t answered = std::min(list.size(), s.signatures_answered.value_or(list.size()));
        for (std::size_t i = 0; i < answered; ++i) {
            const std::string* text = list[i].if_string();
            Base64Checked m = text ? base64url_nopad_decode_checked(*text) : Base64Checked{{}, "not a string"};
            // One bad entry refuses the whole batch and drops the signatures made so far; entries
            // beyond `answered` are not looked at.
            if (!m.fault.empty()) return error_reply(400, "invalid_blinded");
            std::vector<std::uint8_t> sig = raw_sign(key, m.bytes);
            // Flipping one bit keeps the length right, so only verification can notice.
            if (s.bad_signature_at == i) sig.back() ^= 0x01;
            w.string(base64url_nopad_encode(sig));
        }
        w.end_array();
        w.end_object();
        return json_reply(200, out);
    });
    services.route(ServiceBase::Api, "GET", "/v1/img", [state](RouteCall& c) {
        std::lock_guard lock(state->mu);
        ImageScript& s = state->script;
        const auto auth = c.request.header("authorization").value_or("");
        constexpr std::string_view kToken = "PrivateToken token=";
        if (auth.rfind(kToken, 0) == 0) {
            if (s.tokens_unavailable) return error_reply(503, "tokens_unavailable");
            const std::string token = auth.substr(kToken.size());
            // Comes before the other token checks, so a replayed token reports token_spent even
            // after its week has passed.
            if (state->spent.count(token)) return error_reply(401, "token_spent");
            Base64Checked raw = base64url_nopad_decode_checked(token);
            const IssuerKeyPair& key = state->key();
            // A token is 8 bytes of week, 32 of nonce, then the signature: 296 bytes with a
            // 2048-bit key.
            if (!raw.fault.empty() || raw.bytes.size() != 8 + 32 + key.modulus_bytes) return error_reply(401, "invalid_token");
            std::int64_t week = 0;
            // The week is big-endian; the shift is done unsigned so that a high first byte cannot
            // overflow a signed value.
            for (int i = 0; i < 8; ++i) week = static_cast<std::int64_t>((static_cast<std::uint64_t>(week) << 8) | raw.bytes[i]);
            api::TokenNonce nonce{};
            std::copy(raw.bytes.begin() + 8, raw.bytes.begin() + 40, nonce.begin());
            const auto message = api::token_message(week, nonce);
            if (!pss_verifies(key, message, std::span(raw.bytes).subspan(40))) return error_reply(401, "invalid_token");
            // Checked after the signature, so token_expired means a genuine token of another week,
            // while a forged one is invalid_token.
            if (week != state->week()) return error_reply(401, "token_expired");
            // The token is used up before the URL is looked at, so a request ending in 400 or 404
            // still spends it. The bearer count below works the same way.
            state->spent.insert(token);
            ++state->accepted;
        } else if (auth == "Bearer " + s.api_key || c.session_account()) {
            // A quota of 2 serves two requests and refuses the third; 0 refuses them all.
            if (state->bearer_served >= s.bearer_quota) return error_reply(429, "quota_exceeded");
            ++state->bearer_served;
        } else {
            return not_authenticated();
        }
        auto url = query_u(c.request.target);
        if (!url) return error_reply(400, "invalid_request");
        auto it = s.images.find(*url);
        if (it == s.images.end()) return error_reply(404, "not_found");
        FakeReply reply{200, {}, it->second.bytes};
        if (!it->second.mime.empty()) reply.headers.emplace_back("Content-Type", it->second.mime);
        if (it->second.tracker) reply.headers.emplace_back("x-velta-tracker", "1");
        return reply;
    });
}

// `change` runs under the lock, so it must not call methods such as issuer_week(), which would
// lock the same mutex again.
void FakeImageRoutes::script(const std::function<void(ImageScript&)>& change) {
    std::lock_guard lock(state_->mu);
    change(state_->script);
}

std::int64_t FakeImageRoutes::issuer_week() const {
    std::lock_guard lock(state_->mu);
    return state_->week();
}

std::size_t FakeImageRoutes::tokens_accepted() const {
    std::lock_guard lock(state_->mu);
    return state_->accepted;
}

// Refused requests are listed too, and one without the header gives an empty string, so positions
// match the requests.
std::vector<std::string> FakeImageRoutes::proxy_authorizations() const {
    std::vector<std::string> out;
    for (const auto& r : services_.requests(ServiceBase::Api))
        if (r.target.rfind("/v1/img", 0) == 0) out.push_back(r.header("authorization").value_or(""));
    return out;
}

// Counts what was asked, not what was signed: refused requests are included, and a body without a
// `blinded` array counts as 0.
std::vector<std::size_t> FakeImageRoutes::issuance_sizes() const {
    std::vector<std::size_t> out;
    for (const auto& r : services_.requests(ServiceBase::Api)) {
        if (r.method != "POST" || r.target != "/v1/tokens") continue;
        auto body = json::parse(r.body);
        const json::Value* blinded = body.ok() && body->is_object() ? body->if_object()->find("blinded") : nullptr;
        out.push_back(blinded && blinded->is_array() ? blinded->if_array()->size() : 0);
    }
    return out;
}

}  // namespace velta::test
