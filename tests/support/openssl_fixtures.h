#pragma once
// Certificates, signed and encrypted messages and PKCS#12 files made by the
// openssl command (the independent producer) once per test run (see
// shared_fixture_set.h), copied into a temporary folder of the test binary.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane_test {

class OpensslFixtures {
public:
    // Runs the generator once; later calls reuse it. Fails the process loudly
    // when openssl is missing or a step fails.
    static const OpensslFixtures& get();

    const std::string& dir() const { return dir_; }
    std::vector<std::uint8_t> bytes(const std::string& name) const;
    std::string text(const std::string& name) const;
    // Runs `openssl <args>` in the folder and gives its standard output.
    std::string openssl(const std::string& args) const;
    // The time the fixtures were made, in Unix seconds.
    std::int64_t made_at() const { return made_at_; }

private:
    std::string dir_;
    std::int64_t made_at_ = 0;
};

}  // namespace corvane_test
