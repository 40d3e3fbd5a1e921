#pragma once
// Certificates made in memory for one test run: a CA and leaves signed by it
// (localhost with 127.0.0.1, another host name, an expired one) and a
// self-signed localhost leaf. PEM texts, for servers on loopback and for the
// client's trust anchors.

#include <string>

namespace velta::test {

struct KeyPair {
    std::string cert_pem;
    std::string key_pem;
};

struct TestCerts {
    KeyPair ca;
    KeyPair localhost;     // CA-signed: DNS localhost, IP 127.0.0.1
    KeyPair other_name;    // CA-signed: DNS other.example only
    KeyPair expired;       // CA-signed localhost, validity ended yesterday
    KeyPair self_signed;   // localhost, its own issuer
    KeyPair self_signed2;  // another self-signed localhost key
};

// Made once per process.
const TestCerts& test_certs();

}  // namespace velta::test
