#pragma once
// Certificates made with the openssl command for the tests' HTTPS peers:
// a test CA with a server certificate for the loopback names, a
// certificate of that CA made for another name, a server certificate
// from a CA the client does not know, and a self-signed one. Made once per test run
// (see shared_fixture_set.h), in a folder of the test binary.

#include <string>

namespace velta::test {

struct TestCertificates {
    std::string ca_pem;             // the trusted test CA, PEM text
    std::string server_cert_file;   // localhost, 127.0.0.1, *.test names
    std::string server_key_file;
    std::string wrong_name_cert_file;  // same CA, only "elsewhere.invalid"
    std::string wrong_name_key_file;
    std::string unknown_ca_cert_file;  // right names, unknown CA
    std::string unknown_ca_key_file;
    std::string self_signed_cert_file;  // right names, its own issuer
    std::string self_signed_key_file;
};

// Throws when the openssl command fails.
const TestCertificates& test_certificates();

}  // namespace velta::test
