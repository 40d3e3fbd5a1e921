// S/MIME against OpenSSL's own functions on the same bytes in the same run:
// verifying RSA-2048/SHA-256 detached signatures over 10 KB and 10 MB
// (ours: smime_verify_signed with path validation; OpenSSL: CMS_verify with
// the same anchor), reading certificates (ours: der_parse_certificate;
// OpenSSL: d2i_X509) and importing the default openssl .p12 (ours:
// pkcs12_import; OpenSSL: d2i_PKCS12 + PKCS12_parse). The fixtures are made
// with the openssl command once per run.

#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "mail/security/cms/verify_signed.h"
#include "mail/security/pkcs12/pkcs12_import.h"
#include "mail/security/trust_anchors.h"
#include "mail/security/x509/parsed_certificate.h"

namespace velta::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;
using mail::ByteView;

// Binary mode keeps CRLF and DER bytes exactly as openssl wrote and signed them. A file that
// cannot be opened gives an empty vector, not an error, because the stream iterator then starts at
// its end.
Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// After construction either `error` is set and `file` is empty, or `file` holds all seven inputs
// in memory, so the timed loops never touch the disk. `dir` is declared first, so it exists before
// the constructor body writes into it and goes away last.
struct SmimeFixtures {
    TempDir dir;
    std::string error;
    std::map<std::string, Bytes> file;

    SmimeFixtures() {
        const auto d = dir.path.string();
        {
            // The inner block closes the stream, which flushes ext.cnf before the openssl commands
            // read it.
            std::ofstream cnf(dir.path / "ext.cnf");
            // The root is made with section `ca`, the signer's certificate with section `leaf`.
            // The subjectAltName address has to stay the one BM_SmimeVerify passes to
            // smime_verify_signed.
            cnf << "[ca]\nbasicConstraints = critical, CA:true\nkeyUsage = critical, keyCertSign, cRLSign\n"
                   "subjectKeyIdentifier = hash\n[leaf]\nbasicConstraints = CA:false\n"
                   "keyUsage = digitalSignature, keyEncipherment\nsubjectAltName = email:alice@example.org\n"
                   "extendedKeyUsage = emailProtection\nsubjectKeyIdentifier = hash\n";
        }
        // Writes whole 66-byte lines until the requested size is reached, so a file ends up to one
        // line longer than asked: 10,240 bytes take 156 lines and give 10,296 bytes.
        auto write_content = [&](const char* name, std::size_t bytes) {
            std::ofstream out(dir.path / name, std::ios::binary);
            std::string line = "Les chiffres du trimestre sont la. The quarter's figures are in.\r\n";
            for (std::size_t n = 0; n < bytes; n += line.size()) out << line;
        };
        write_content("small.txt", 10 * 1024);
        write_content("large.txt", 10 * 1024 * 1024);
        // The `&&` chain stops at the first failing command. The order matters: the root signs
        // alice's request, and her certificate and key then make both signatures and the .p12.
        // `-binary` signs the text without line-ending conversion, and without `-nodetach` the
        // content stays out of the .sig files.
        const std::string script =
            "cd " + d + " && "
            "openssl req -x509 -new -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 "
            "-subj '/O=Bench/CN=Bench Root' -extensions ca -config ext.cnf -sha256 && "
            "openssl x509 -in ca.pem -outform DER -out ca.der && "
            "openssl req -new -newkey rsa:2048 -nodes -keyout alice.key -out alice.csr -subj '/O=Bench/CN=alice' && "
            "openssl x509 -req -in alice.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 365 -extfile ext.cnf "
            "-extensions leaf -out alice.pem -sha256 && "
            "openssl x509 -in alice.pem -outform DER -out alice.der && "
            "openssl cms -sign -binary -md sha256 -in small.txt -signer alice.pem -inkey alice.key -outform DER "
            "-out small.sig && "
            "openssl cms -sign -binary -md sha256 -in large.txt -signer alice.pem -inkey alice.key -outform DER "
            "-out large.sig && "
            "openssl pkcs12 -export -inkey alice.key -in alice.pem -passout pass:bench -out alice.p12";
        if (!run_quiet(script)) {
            error = "the openssl command could not make the fixtures";
            return;
        }
        // These names are the keys the benchmarks look up with `operator[]`, which would quietly
        // insert an empty entry for a name not listed here.
        for (const char* f : {"ca.der", "alice.der", "small.txt", "large.txt", "small.sig", "large.sig", "alice.p12"})
            file[f] = read_file(dir.path / f);
    }
};

// Built on the first call, so whichever benchmark runs first pays for the openssl commands, before
// its timed loop, and the rest reuse the result. The reference is not const because `operator[]`
// on the map needs a mutable object.
SmimeFixtures& fixtures() {
    static SmimeFixtures f;
    return f;
}

// Wall-clock time is needed because the certificates are issued during the run and become valid at
// that moment; a fixed time from before the run would fall outside their validity.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Argument 0 verifies the small text and 1 the large one. Peak growth is taken for each iteration
// on its own, and the largest value is reported.
void BM_SmimeVerify(benchmark::State& state) {
    auto& f = fixtures();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const bool large = state.range(0) == 1;
    const Bytes& content = f.file[large ? "large.txt" : "small.txt"];
    const Bytes& sig = f.file[large ? "large.sig" : "small.sig"];
    // `root` only views the bytes in the fixture map, which live until the program exits; the span
    // covers that one view.
    const ByteView root(f.file["ca.der"]);
    const mail::TrustAnchors anchors(std::span<const ByteView>(&root, 1));
    const std::int64_t now = now_seconds();
    long peak_kib = 0;
    for (auto _ : state) {
        reset_peak();
        // VmHWM is the process's peak resident size, which does not fall by itself. Resetting it
        // first makes the difference after the call belong to this verification.
        const long base = status_kib("VmHWM:");
        auto v = mail::smime_verify_signed(ByteView(content), ByteView(sig), std::string("alice@example.org"), anchors, now);
        peak_kib = std::max(peak_kib, status_kib("VmHWM:") - base);
        if (v.check.status != SigStatus::Verified) return state.SkipWithError("our verification failed");
    }
    // KiB divided by 1024 gives MiB, so a growth of 2,048 KiB is shown as 2.
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_kib) / 1024;
    state.counters["msg_MiB"] = static_cast<double>(content.size()) / (1 << 20);
}
BENCHMARK(BM_SmimeVerify)->Arg(0)->Arg(1)->ArgName("10MB")->Unit(benchmark::kMillisecond);

// The store with the root is built once outside the loop, like the anchors in BM_SmimeVerify, so
// both sides time parsing the signature and verifying it.
void BM_SmimeVerifyOpenSsl(benchmark::State& state) {
    auto& f = fixtures();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const bool large = state.range(0) == 1;
    const Bytes& content = f.file[large ? "large.txt" : "small.txt"];
    const Bytes& sig = f.file[large ? "large.sig" : "small.sig"];
    // d2i functions move the pointer they are given past what they read, so they get a copy and
    // not the buffer's own pointer.
    const unsigned char* p = f.file["ca.der"].data();
    X509* root = d2i_X509(nullptr, &p, static_cast<long>(f.file["ca.der"].size()));
    X509_STORE* store = X509_STORE_new();
    // The store takes its own reference to the certificate, which is why `root` is freed
    // separately after the loop.
    X509_STORE_add_cert(store, root);
    for (auto _ : state) {
        const unsigned char* q = sig.data();
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &q, static_cast<long>(sig.size()));
        // The BIO reads `content` in place without copying it. Reading uses it up, so each
        // iteration needs a new one.
        BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
        // No extra certificates are passed, so the signer's certificate comes from the signature
        // itself. The text is handed over as detached content, the verified output is discarded,
        // and CMS_BINARY stops line-ending translation that would change the digest.
        const int ok = CMS_verify(cms, nullptr, store, in, nullptr, CMS_BINARY);
        BIO_free(in);
        CMS_ContentInfo_free(cms);
        if (ok != 1) return state.SkipWithError("CMS_verify failed");
    }
    X509_STORE_free(store);
    X509_free(root);
}
BENCHMARK(BM_SmimeVerifyOpenSsl)->Arg(0)->Arg(1)->ArgName("10MB")->Unit(benchmark::kMillisecond);

// One item is one certificate, so the reported item rate is certificates per second. The result is
// destroyed within each iteration, as X509_free does on the OpenSSL side.
void BM_CertificateParse(benchmark::State& state) {
    auto& f = fixtures();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const Bytes& leaf = f.file["alice.der"];
    for (auto _ : state) {
        auto c = mail::der_parse_certificate(ByteView(leaf));
        if (!c) return state.SkipWithError("our reader refused the certificate");
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CertificateParse);

void BM_CertificateParseOpenSsl(benchmark::State& state) {
    auto& f = fixtures();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const Bytes& leaf = f.file["alice.der"];
    for (auto _ : state) {
        const unsigned char* p = leaf.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(leaf.size()));
        if (!x) return state.SkipWithError("d2i_X509 failed");
        X509_free(x);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CertificateParseOpenSsl);

// The password is the one given to `openssl pkcs12 -export`. The result is a variant, and only the
// Pkcs12Identity alternative counts as a successful import.
void BM_Pkcs12Import(benchmark::State& state) {
    auto& f = fixtures();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const Bytes& p12 = f.file["alice.p12"];
    for (auto _ : state) {
        auto r = mail::pkcs12_import(ByteView(p12), "bench");
        if (!std::holds_alternative<mail::Pkcs12Identity>(r)) return state.SkipWithError("our import failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Pkcs12Import)->Unit(benchmark::kMillisecond);

void BM_Pkcs12ImportOpenSsl(benchmark::State& state) {
    auto& f = fixtures();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const Bytes& p12 = f.file["alice.p12"];
    for (auto _ : state) {
        const unsigned char* p = p12.data();
        PKCS12* parsed = d2i_PKCS12(nullptr, &p, static_cast<long>(p12.size()));
        // Both start as null so that the frees below do nothing for whatever a failed parse did
        // not fill in. A file that does not decode skips PKCS12_parse and gives `ok` 0.
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        const int ok = parsed ? PKCS12_parse(parsed, "bench", &key, &cert, nullptr) : 0;
        EVP_PKEY_free(key);
        X509_free(cert);
        PKCS12_free(parsed);
        if (ok != 1) return state.SkipWithError("PKCS12_parse failed");
    }
}
BENCHMARK(BM_Pkcs12ImportOpenSsl)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velta::bench
