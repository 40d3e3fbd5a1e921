/*
 * Builds a folder of keys, certificates, CMS messages and PKCS#12 files by running a bash script
 * around the openssl command, and reads them back by file name. The script makes two self-signed
 * roots but issues only from the first, through three intermediates, and then signs, encrypts and
 * packs with the leaves. The first call of get() prepares the folder, which the other methods rely
 * on and which is removed at exit. A failed step surfaces as a std::runtime_error.
 */
#include "openssl_fixtures.h"

#include "support/shared_fixture_set.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace corvane_test {

namespace {

// Every name the tests read is made here. Keys above 4096 bits are not made.
constexpr const char* kScript = R"SH(
set -eu
cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[int_email]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
extendedKeyUsage = emailProtection
[int_server]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
extendedKeyUsage = serverAuth
[leaf]
basicConstraints = CA:false
keyUsage = digitalSignature, keyEncipherment
subjectKeyIdentifier = hash
subjectAltName = email:$ENV::SAN
[leaf_email]
basicConstraints = CA:false
keyUsage = digitalSignature, keyEncipherment
subjectKeyIdentifier = hash
subjectAltName = email:$ENV::SAN
extendedKeyUsage = emailProtection
[leaf_server]
basicConstraints = CA:false
subjectAltName = email:$ENV::SAN
extendedKeyUsage = serverAuth
[leaf_empty_eku]
basicConstraints = CA:false
subjectAltName = email:$ENV::SAN
2.5.29.37 = DER:30:00
CNF
export SAN=none@example.org

openssl req -x509 -new -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
  -subj "/C=FR/O=Corvane Test/CN=Test Root" -extensions ca -config ext.cnf -sha256 2>/dev/null
openssl x509 -in root.pem -outform DER -out root.der
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout other_root.key -out other_root.pem -days 3650 \
  -subj "/CN=Other Root" -extensions ca -config ext.cnf -sha256 2>/dev/null
openssl x509 -in other_root.pem -outform DER -out other_root.der

# name issuer section days keytype...
issue() {
  name=$1; issuer=$2; section=$3; days=$4; shift 4
  openssl req -new -newkey "$@" -nodes -keyout $name.key -out $name.csr -subj "/O=Corvane Test/CN=$name" 2>/dev/null
  openssl x509 -req -in $name.csr -CA $issuer.pem -CAkey $issuer.key -CAcreateserial -days $days \
    -extfile ext.cnf -extensions $section -out $name.pem -sha256 2>/dev/null
  openssl x509 -in $name.pem -outform DER -out $name.der
}
issue_eddsa() {
  name=$1; issuer=$2; section=$3
  openssl genpkey -algorithm ed25519 -out $name.key
  openssl req -new -key $name.key -out $name.csr -subj "/O=Corvane Test/CN=$name"
  openssl x509 -req -in $name.csr -CA $issuer.pem -CAkey $issuer.key -CAcreateserial -days 365 \
    -extfile ext.cnf -extensions $section -out $name.pem 2>/dev/null
  openssl x509 -in $name.pem -outform DER -out $name.der
}

issue int_email root int_email 3650 rsa:2048
issue int_server root int_server 3650 rsa:2048
issue int_plain root ca 3650 rsa:2048
SAN=Alice@Example.ORG issue alice int_email leaf_email 365 rsa:2048
SAN=plain@example.org issue plain int_plain leaf 365 rsa:2048
SAN=under@example.org issue under_server int_server leaf 365 rsa:2048
SAN=server@example.org issue server_only int_plain leaf_server 365 rsa:2048
SAN=empty@example.org issue empty_eku int_plain leaf_empty_eku 365 rsa:2048
SAN=small@example.org issue rsa1024 int_plain leaf 365 rsa:1024
SAN=big@example.org issue rsa4096 int_plain leaf 365 rsa:4096
SAN=p256@example.org issue p256 int_plain leaf 365 ec -pkeyopt ec_paramgen_curve:P-256
SAN=p384@example.org issue p384 int_plain leaf 365 ec -pkeyopt ec_paramgen_curve:P-384
SAN=p521@example.org issue p521 int_plain leaf 365 ec -pkeyopt ec_paramgen_curve:P-521
SAN=brief@example.org issue brief int_plain leaf 1 rsa:2048
SAN=ed@example.org issue_eddsa ed25519 int_plain leaf

printf 'Content-Type: text/plain\r\n\r\nHello, signed world.\r\nSecond line.\r\n' > msg.txt
printf 'Content-Type: text/plain\n\nHello, signed world.\nSecond line.\n' > msg_lf.txt
printf 'Content-Type: text/plain\r\n\r\nHello, forged world.\r\nSecond line.\r\n' > msg_other.txt

sign() {
  out=$1; signer=$2; chain=$3; shift 3
  openssl cms -sign -binary -in msg.txt -signer $signer.pem -inkey $signer.key -certfile $chain.pem \
    -outform DER -out sig_$out.der "$@"
}
sign alice alice int_email -md sha256
sign alice_sha384 alice int_email -md sha384
sign alice_sha512 alice int_email -md sha512
sign alice_pss alice int_email -md sha256 -keyopt rsa_padding_mode:pss
sign alice_noattr alice int_email -md sha256 -noattr
sign alice_nocerts alice int_email -md sha256 -nocerts
sign alice_opaque alice int_email -md sha256 -nodetach
sign alice_opaque_noattr alice int_email -md sha256 -nodetach -noattr
sign plain plain int_plain -md sha256
sign under_server under_server int_server -md sha256
sign server_only server_only int_plain -md sha256
sign empty_eku empty_eku int_plain -md sha256
sign rsa1024 rsa1024 int_plain -md sha256
sign rsa4096 rsa4096 int_plain -md sha256
sign p256 p256 int_plain -md sha256
sign p256_sha512 p256 int_plain -md sha512
sign p384 p384 int_plain -md sha384
sign p521 p521 int_plain -md sha256
sign brief brief int_plain -md sha256
sign brief_noattr brief int_plain -md sha256 -noattr
openssl cms -sign -binary -in msg.txt -signer rsa1024.pem -inkey rsa1024.key -signer alice.pem -inkey alice.key \
  -certfile int_email.pem -md sha256 -outform DER -out sig_two_signers.der

openssl cms -encrypt -binary -in msg.txt -outform DER -out enc_issuer.der -aes256 alice.pem
openssl cms -encrypt -binary -in msg.txt -outform DER -out enc_keyid.der -aes128 -keyid alice.pem
openssl cms -encrypt -binary -in msg.txt -outform DER -out enc_mixed.der -aes256 alice.pem p256.pem plain.pem
openssl cms -encrypt -binary -in msg.txt -outform DER -out enc_ec.der -aes256 p256.pem
openssl cms -encrypt -binary -in msg.txt -outform DER -out enc_3des.der -des3 alice.pem
openssl cms -encrypt -binary -in msg.txt -outform DER -out enc_oaep.der -aes256 -recip alice.pem \
  -keyopt rsa_padding_mode:oaep
openssl cms -encrypt -binary -in msg.txt -outform DER -out enc_oaep256.der -aes256 -recip alice.pem \
  -keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256
openssl pkcs8 -topk8 -nocrypt -in alice.key -outform DER -out alice.p8
openssl pkcs8 -topk8 -nocrypt -in plain.key -outform DER -out plain.p8
openssl pkcs8 -topk8 -nocrypt -in rsa1024.key -outform DER -out rsa1024.p8
openssl pkcs8 -topk8 -nocrypt -in p256.key -outform DER -out p256.p8
openssl pkcs8 -topk8 -nocrypt -in ed25519.key -outform DER -out ed25519.p8

p12() {
  out=$1; who=$2; pass=$3; shift 3
  openssl pkcs12 -export -in $who.pem -inkey $who.key -passout "pass:$pass" -out $out.p12 "$@"
}
p12 default alice secret -certfile int_email.pem
p12 legacy alice secret -legacy
p12 nomac alice secret -nomac
p12 mac512 alice secret -macalg sha512
p12 iter alice secret -iter 5000
p12 chosen alice secret -keypbe AES-128-CBC -certpbe PBE-SHA1-3DES
p12 empty_pass alice ''
p12 ec p256 secret
p12 ed ed25519 secret
p12 small rsa1024 secret
p12 plain plain secret
openssl pkcs12 -export -nokeys -in alice.pem -passout pass:secret -out certs_only.p12
)SH";

// Hands the line to the shell, so quoting, redirection and && work in it. Only standard output is
// collected; what the command writes to standard error goes to that of the test process.
std::string run_capture(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed: " + cmd);
    std::string out;
    char buf[4096];
    // Appended by count and not as a C string, so zero bytes in DER output survive. An output of
    // 10000 bytes arrives as 4096, 4096 and 1808.
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // This waits for the command to end and gives a wait status, not the bare exit code: on Linux
    // an exit code of 1 appears as 256 in the message. Death by a signal is non-zero too and so
    // also throws.
    const int rc = pclose(p);
    if (rc != 0) throw std::runtime_error("command failed (" + std::to_string(rc) + "): " + cmd);
    return out;
}

}  // namespace

const OpensslFixtures& OpensslFixtures::get() {
    // A function-local static is built by the first caller, while other threads that arrive
    // meanwhile wait for it. The lambda lets the object be filled step by step and still end up
    // const.
    static const OpensslFixtures fixtures = [] {
        OpensslFixtures f;
        // mkdtemp writes the name it chose over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/corvane-smime-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        f.dir_ = tmpl;
        // Every test process makes its own set: remove it at exit.
        static const struct Remover {
            // A copy of the path, because statics are destroyed in the reverse order of their
            // completion: the fixtures object is finished after this one and is therefore already
            // gone when the destructor below runs.
            std::string dir;
            ~Remover() {
                // With an error code a failed removal is ignored; an exception leaving a
                // destructor would end the program.
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            }
        } remover{f.dir_};
        // The callback works in the folder it is handed, which need not be f.dir_, and may not run
        // in this process when the set already exists. Whatever is needed later must therefore be
        // left there as a file, as made_at is, and not in a captured variable.
        velta::test::fill_fixture_set("openssl-smime", f.dir_, [](const std::string& dir) {
            // The certificates start when the script runs.
            std::ofstream(dir + "/made_at") << std::time(nullptr);
            // The unnamed stream is closed at the end of the statement, so the whole script is on
            // disk before bash opens it.
            std::ofstream(dir + "/make.sh") << kScript;
            // The script stops at its first failing step (set -eu). Its output stays in make.log
            // on success; on failure the log is copied to standard error, since run_capture drops
            // the collected output when it throws, and exit 1 makes it throw.
            run_capture("cd '" + dir + "' && bash make.sh > make.log 2>&1 || { cat make.log >&2; exit 1; }");
        });
        // Read from the file and not from the clock, as the set may be older than this call. Tests
        // can count validity from it: "brief" is issued for 1 day and the other leaves for 365, so
        // made_at plus 172800 seconds (two days) is past the end of "brief" alone.
        std::ifstream(f.dir_ + "/made_at") >> f.made_at_;
        // A missing or unreadable file leaves the initial 0 or stores 0, so this one test catches
        // both.
        if (f.made_at_ <= 0) throw std::runtime_error("no time in " + f.dir_ + "/made_at");
        return f;
    }();
    return fixtures;
}

std::vector<std::uint8_t> OpensslFixtures::bytes(const std::string& name) const {
    // The name is relative to the fixture folder. A file that cannot be opened throws, while an
    // empty one gives an empty vector.
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("no fixture " + name);
    // This iterator takes the raw characters; one based on operator>> would skip whitespace bytes
    // and so damage binary data.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Built on bytes(), so it throws for the same names and leaves line ends untouched. That matters
// for msg.txt and msg_lf.txt, which differ only in CRLF against LF.
std::string OpensslFixtures::text(const std::string& name) const {
    auto b = bytes(name);
    return std::string(b.begin(), b.end());
}

// The arguments join the shell line as they stand: several can be given in one string, and one
// with spaces needs its own quotes. Because of the cd, plain fixture names work in them, and
// output files land beside the fixtures.
std::string OpensslFixtures::openssl(const std::string& args) const {
    return run_capture("cd '" + dir_ + "' && openssl " + args);
}

}  // namespace corvane_test
