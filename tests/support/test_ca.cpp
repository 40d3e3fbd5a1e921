/*
 * Makes a small set of CAs and server certificates with the openssl command line and hands out
 * their paths, plus the text of the one CA that clients are to trust. The set is produced through
 * fill_fixture_set into a folder named after the process id, and the result is kept for the life
 * of the process.
 */
#include "support/test_ca.h"

#include "support/shared_fixture_set.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velta::test {

namespace {

// Output is discarded, so on failure the exception's command text is what there is to go on; rerun
// it by hand to see the error.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("openssl failed: " + command);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void make_ca(const std::string& dir, const std::string& name, const std::string& subject) {
    // The subject is quoted for the shell but the paths are not, so `dir` and `name` must hold no
    // spaces or shell characters.
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + subject + "' -keyout " + dir + "/" +
        name + ".key -out " + dir + "/" + name + ".pem -addext basicConstraints=critical,CA:TRUE -addext "
        "keyUsage=critical,keyCertSign,cRLSign");
}

// Signs with the CA called `ca`, which make_ca must already have put in the same folder. For
// "server" it leaves server.ext, server.key, server.csr and server.pem.
void make_leaf(const std::string& dir, const std::string& ca, const std::string& name, const std::string& sans) {
    const std::string base = dir + "/" + name;
    std::ofstream(base + ".ext") << "subjectAltName=" << sans << "\nbasicConstraints=CA:FALSE\n"
                                 << "extendedKeyUsage=serverAuth\n";
    run("openssl req -newkey rsa:2048 -nodes -subj '/CN=" + name + "' -keyout " + base + ".key -out " + base +
        ".csr");
    // -CAcreateserial creates the CA's serial number file if there is none yet, so the first leaf
    // needs no setup.
    run("openssl x509 -req -in " + base + ".csr -CA " + dir + "/" + ca + ".pem -CAkey " + dir + "/" + ca +
        ".key -CAcreateserial -days 2 -extfile " + base + ".ext -out " + base + ".pem");
}

// Its own issuer: right names, signed by nobody the client knows.
void make_self_signed(const std::string& dir, const std::string& name, const std::string& sans) {
    const std::string base = dir + "/" + name;
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name + "' -keyout " + base +
        ".key -out " + base + ".pem -addext subjectAltName=" + sans +
        " -addext basicConstraints=CA:FALSE -addext extendedKeyUsage=serverAuth");
}

TestCertificates make() {
    auto dir = std::filesystem::temp_directory_path() /
               ("corvane-test-ca-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    // `at` may be a shared folder whose content is then copied to `d`, so the maker must write
    // only under `at`, and the paths below are built from `d`.
    fill_fixture_set("test-ca", d, [](const std::string& at) {
        const std::string names = "DNS:localhost,IP:127.0.0.1,DNS:mail-api.test,DNS:oauth.test,DNS:login.test";
        make_ca(at, "ca", "Corvane Test CA");
        make_ca(at, "other-ca", "Unknown Test CA");
        make_leaf(at, "ca", "server", names);
        // Signed by the trusted CA, so only the host name check can reject it; "stranger" is the
        // reverse, with right names and an issuer missing from ca.pem.
        make_leaf(at, "ca", "wrong-name", "DNS:elsewhere.invalid");
        make_leaf(at, "other-ca", "stranger", names);
        make_self_signed(at, "self-signed", names);
    });
    TestCertificates c;
    c.ca_pem = read_file(d + "/ca.pem");
    c.server_cert_file = d + "/server.pem";
    c.server_key_file = d + "/server.key";
    c.wrong_name_cert_file = d + "/wrong-name.pem";
    c.wrong_name_key_file = d + "/wrong-name.key";
    c.unknown_ca_cert_file = d + "/stranger.pem";
    c.unknown_ca_key_file = d + "/stranger.key";
    c.self_signed_cert_file = d + "/self-signed.pem";
    c.self_signed_key_file = d + "/self-signed.key";
    return c;
}

}  // namespace

const TestCertificates& test_certificates() {
    // Made on the first call, once even with several threads; if make() throws, the next call
    // tries again.
    static const TestCertificates certs = make();
    return certs;
}

}  // namespace velta::test
