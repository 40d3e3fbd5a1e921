// S/MIME decryption, signing plus enveloping of a 10 MB message, and the
// encryption coverage of 10 recipients, each beside OpenSSL's own CMS
// functions or bare gpg listings over the same input in the same run.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "mail/detail/security_backend.h"
#include "mail/security/cms/enveloped_decrypt.h"
#include "mail/security/outgoing_protection.h"
#include "mail/security/pgp/gpg_process.h"

namespace {

using namespace velta;
using B = std::vector<std::uint8_t>;

// Throws on any non-zero status, so Inputs never goes on to read a file that a failed openssl
// command did not write.
void run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// The `{}` is a default-constructed iterator, which marks the end of the stream. A missing file
// gives an empty vector.
B read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return B(std::istreambuf_iterator<char>(in), {});
}

// The peak resident memory of one run of `work` above what the process held
// before it (the inputs already in memory), in MB. Measured once, before the
// timed runs: giving the heap back to the system for every run would time
// the page faults of fresh memory as well.
void report_peak_growth(benchmark::State& state, const std::function<void()>& work) {
    // The reset has to come before the base is read, or an earlier, higher peak would hide the
    // growth caused by `work`.
    bench::reset_peak();
    const long base = bench::status_kib("VmHWM:");
    work();
    // The status value is in KiB and the counter in decimal megabytes, so a growth of 20,000 KiB
    // is reported as 20.48.
    state.counters["peak_growth_MB"] = static_cast<double>(bench::status_kib("VmHWM:") - base) * 1024 / 1e6;
}

// A key, its certificate and 10 MB messages enveloped by the openssl command.
struct Inputs {
    std::string dir;
    // The same key pair is kept in two forms: DER and PKCS#8 bytes for our functions, and the
    // parsed objects below for OpenSSL. `entity` is the plaintext of both `cbc` and `gcm`.
    B cert_der, key_p8, entity, cbc, gcm;
    // These two are owned here and freed in the destructor; the benchmarks only borrow them.
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;

    Inputs() {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/corvane-smime-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        // Each `run` starts a new shell, so the directory change has to be repeated in every
        // command.
        const std::string cd = "cd " + dir + " && ";
        // One self-signed certificate serves as both signer and recipient. Its email address is
        // the one BM_Decrypt10MB_Ours passes when decrypting.
        run(cd + "openssl req -x509 -newkey rsa:2048 -nodes -subj '/CN=bench' -addext "
                 "'subjectAltName=email:bench@example.org' -keyout k.pem -out c.pem -days 30 2>/dev/null");
        run(cd + "openssl x509 -in c.pem -outform DER -out c.der && openssl pkcs8 -topk8 -nocrypt -in k.pem "
                 "-outform DER -out k.p8");
        // The 43-byte header is followed by 58-byte lines until the size reaches 10,000,000, which
        // takes 172,414 lines and gives 10,000,055 bytes.
        std::string body = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
        while (body.size() < 10'000'000) body += "All work and no play makes a long and dull message line.\r\n";
        entity.assign(body.begin(), body.end());
        // The temporary stream is closed at the end of this statement, so m.txt is complete before
        // openssl encrypts it.
        std::ofstream(dir + "/m.txt", std::ios::binary) << body;
        // The same plaintext is enveloped with AES-256 in CBC and then in GCM mode, so the two
        // decryption cases differ in the cipher mode and its container, not in the content.
        run(cd + "openssl cms -encrypt -binary -in m.txt -outform DER -out cbc.der -aes256 c.pem");
        run(cd + "openssl cms -encrypt -binary -in m.txt -outform DER -out gcm.der -aes-256-gcm c.pem");
        cert_der = read_file(dir + "/c.der");
        key_p8 = read_file(dir + "/k.p8");
        cbc = read_file(dir + "/cbc.der");
        gcm = read_file(dir + "/gcm.der");
        FILE* f = std::fopen((dir + "/c.pem").c_str(), "r");
        cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        f = std::fopen((dir + "/k.pem").c_str(), "r");
        key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    ~Inputs() {
        X509_free(cert);
        EVP_PKEY_free(key);
        std::filesystem::remove_all(dir);
    }
    // Makes a new one-element list with copies of the certificate and key at each call. Callers do
    // this before measuring, so the copies count in neither the time nor the peak.
    std::vector<storage::SmimeIdentity> identities() const {
        std::vector<storage::SmimeIdentity> ids(1);
        ids[0].cert = cert_der;
        ids[0].key_pkcs8 = SecretBytes(key_p8.data(), key_p8.size());
        return ids;
    }
};

// The inputs are made on the first call and shared as const by all decrypting and signing
// benchmarks; the temporary directory is removed when the program exits.
const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// Argument 0 opens the CBC message and 1 the GCM one. The same lambda serves the memory
// measurement and the timed loop, so both cover identical work.
void BM_Decrypt10MB_Ours(benchmark::State& state) {
    const auto& in = inputs();
    const auto ids = in.identities();
    const B& msg = state.range(0) ? in.gcm : in.cbc;
    const mail::DetailEnv env;
    auto once = [&] {
        auto r = mail::smime_decrypt_enveloped(env, msg, ids, "bench@example.org");
        if (!std::holds_alternative<DecryptedMail>(r)) state.SkipWithError("did not open");
        benchmark::DoNotOptimize(r);
    };
    report_peak_growth(state, once);
    for (auto _ : state) once();
}

void BM_Decrypt10MB_OpensslCms(benchmark::State& state) {
    const auto& in = inputs();
    const B& msg = state.range(0) ? in.gcm : in.cbc;
    auto once = [&] {
        // A fresh pointer for each run, since d2i_CMS_ContentInfo advances it.
        const unsigned char* p = msg.data();
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(msg.size()));
        // The memory BIO collects the whole plaintext, so OpenSSL's peak includes the decrypted
        // message as ours does.
        BIO* out = BIO_new(BIO_s_mem());
        if (!cms || CMS_decrypt(cms, in.key, in.cert, nullptr, out, CMS_BINARY) != 1)
            state.SkipWithError("CMS_decrypt failed");
        BIO_free(out);
        CMS_ContentInfo_free(cms);
    };
    report_peak_growth(state, once);
    for (auto _ : state) once();
}

void BM_SignAndEnvelope10MB_Ours(benchmark::State& state) {
    const auto& in = inputs();
    auto ids = in.identities();
    mail::SmimeProtection p;
    p.recipient_certificates = {in.cert_der};
    // The recipient is the signer's own certificate, so one key pair is enough. `p` is moved into
    // the plan next and must not be used after that.
    p.signer = mail::copy_identity(ids[0]);
    const mail::OutgoingProtection plan(std::move(p));
    // Sized once and filled: after a 12-byte literal, GCC 12 at -O2 reads an
    // insert's growth path as a copy past the literal's end (array-bounds).
    constexpr std::string_view header = "Subject: x\r\n";
    // The entity begins with its own Content-Type line, so the Subject line placed before it joins
    // the same header block, which ends at the entity's blank line.
    B message(header.size() + in.entity.size());
    std::copy(header.begin(), header.end(), message.begin());
    std::copy(in.entity.begin(), in.entity.end(), message.begin() + static_cast<std::ptrdiff_t>(header.size()));
    auto once = [&] {
        auto r = mail::outgoing_wrap(message, plan, std::nullopt, 1'700'000'000);
        if (!std::holds_alternative<B>(r)) state.SkipWithError("wrap failed");
        benchmark::DoNotOptimize(r);
    };
    report_peak_growth(state, once);
    for (auto _ : state) once();
}

void BM_SignAndEnvelope10MB_OpensslCms(benchmark::State& state) {
    const auto& in = inputs();
    auto once = [&] {
        BIO* data = BIO_new_mem_buf(in.entity.data(), static_cast<int>(in.entity.size()));
        // CMS_DETACHED leaves the content out of the signature, so the 10 MB are not in the
        // structure and have to be written next to it below.
        CMS_ContentInfo* sig = CMS_sign(in.cert, in.key, nullptr, data, CMS_DETACHED | CMS_BINARY);
        BIO_free(data);
        unsigned char* sig_der = nullptr;
        // With a null output pointer i2d allocates the buffer itself, and OPENSSL_free has to
        // release it. The length is -1 when signing failed, and the later write is then skipped.
        const int sig_len = sig ? i2d_CMS_ContentInfo(sig, &sig_der) : -1;
        if (sig_len <= 0) state.SkipWithError("CMS_sign failed");
        // The entity and its signature, enveloped together as a signed entity would be.
        BIO* signed_out = BIO_new(BIO_s_mem());
        BIO_write(signed_out, in.entity.data(), static_cast<int>(in.entity.size()));
        if (sig_len > 0) BIO_write(signed_out, sig_der, sig_len);
        STACK_OF(X509)* certs = sk_X509_new_null();
        // The push takes no reference, so sk_X509_free below releases only the stack and leaves
        // the certificate to Inputs. sk_X509_pop_free would free it while it is still in use.
        sk_X509_push(certs, in.cert);
        CMS_ContentInfo* env = CMS_encrypt(certs, signed_out, EVP_aes_256_cbc(), CMS_BINARY);
        unsigned char* der = nullptr;
        const int n = env ? i2d_CMS_ContentInfo(env, &der) : -1;
        // SkipWithError does not leave the lambda, so the frees below run on failure too; they
        // accept null pointers.
        if (n <= 0) state.SkipWithError("CMS_encrypt failed");
        OPENSSL_free(der);
        OPENSSL_free(sig_der);
        CMS_ContentInfo_free(env);
        sk_X509_free(certs);
        CMS_ContentInfo_free(sig);
        BIO_free(signed_out);
    };
    report_peak_growth(state, once);
    for (auto _ : state) once();
}

// An empty keyring: every lookup runs gpg to its end and finds nothing.
const std::string& empty_gpg_home() {
    // The lambda runs once, on the first call, and copies the path into the static string before
    // its local array goes out of scope.
    static const std::string home = [] {
        char tmpl[] = "/tmp/cvgb-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return home;
}

std::vector<std::string> ten_recipients() {
    std::vector<std::string> r;
    for (int i = 0; i < 10; ++i) r.push_back("r" + std::to_string(i) + "@example.org");
    return r;
}

// All ten addresses go into a single call, while the bare variant below starts gpg ten times, once
// for each address.
void BM_OpenpgpCoverage10_Ours(benchmark::State& state) {
    const auto recipients = ten_recipients();
    for (auto _ : state) benchmark::DoNotOptimize(mail::openpgp_coverage(empty_gpg_home(), recipients, "me@example.org"));
}

void BM_OpenpgpCoverage10_BareGpgListings(benchmark::State& state) {
    const auto recipients = ten_recipients();
    for (auto _ : state) {
        for (const auto& r : recipients) {
            mail::GpgInvocation inv;
            // The angle brackets make gpg match the exact mail address and not a substring, and
            // `--with-colons` selects its machine-readable listing. The invocation is moved into
            // the call, so it is built anew for each recipient.
            inv.args = {"--homedir", empty_gpg_home(), "--batch", "--with-colons", "--list-keys", "<" + r + ">"};
            benchmark::DoNotOptimize(mail::run_gpg_process(std::move(inv)));
        }
    }
}

}  // namespace

BENCHMARK(BM_Decrypt10MB_Ours)->Arg(0)->Arg(1)->ArgName("gcm")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decrypt10MB_OpensslCms)->Arg(0)->Arg(1)->ArgName("gcm")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignAndEnvelope10MB_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignAndEnvelope10MB_OpensslCms)->Unit(benchmark::kMillisecond);
// Real time is used here because gpg works in child processes, whose CPU time is not part of this
// process's own.
BENCHMARK(BM_OpenpgpCoverage10_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenpgpCoverage10_BareGpgListings)->Unit(benchmark::kMillisecond)->UseRealTime();
