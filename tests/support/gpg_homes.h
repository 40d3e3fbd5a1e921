#pragma once
// Throwaway GnuPG homes with short paths, made once per test binary: a main
// home whose keys cover every validity and verdict, a side home holding the
// secret halves of the correspondents, and empty homes. Also a scripted
// stand-in gpg that can be put first on PATH.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane_test {

struct GpgKeys {
    std::string alice, carol, dave, intro, old, rev, spoof, rsa, nobody, multi;  // fingerprints
};

class GpgHomes {
public:
    static GpgHomes& get();  // made on first use, removed at exit

    std::string root;     // short temporary directory
    std::string main;     // alice (ultimate), carol (full), dave (marginal), old, rev, spoof, rsa
    std::string side;     // every correspondent's secret key, nobody's too
    std::string empty;    // no keys
    std::string tmp;      // TMPDIR of the binary
    GpgKeys keys;

    // Detached armoured signature over `data` made in `home` by `signer`.
    std::string sign_detached(const std::string& home, const std::string& signer, const std::string& data,
                              const std::string& extra = {}) const;
    // Binary output of gpg in `home` with `args` over `input`.
    std::vector<std::uint8_t> gpg_bytes(const std::string& home, const std::string& args,
                                        const std::vector<std::uint8_t>& input) const;
    // A fresh Ed25519/Cv25519 key in `home`; its fingerprint.
    std::string make_key(const std::string& home, const std::string& name, const std::string& email) const;
    void teardown();

private:
    GpgHomes();
};

// Runs `cmd` with bash; its standard output, failing the test on a non-zero exit.
std::string shell(const std::string& cmd);

// A stand-in gpg: a script named gpg in its own directory, put first on
// PATH while the object lives. It logs its arguments one a line, writes the
// given texts to descriptor 3, standard error and standard output, may hang,
// and exits with the given code.
class FakeGpg {
public:
    struct Script {
        std::string status;  // descriptor 3
        std::string err;
        std::string out;
        int exit_code = 0;
        bool hang = false;
        bool read_stdin = true;
    };
    explicit FakeGpg(const Script& s);
    ~FakeGpg();
    std::vector<std::string> args() const;  // of the last run

private:
    std::string dir_;
    std::string old_path_;
};

// PATH without any gpg while the object lives.
class NoGpgOnPath {
public:
    NoGpgOnPath();
    ~NoGpgOnPath();

private:
    std::string old_path_;
};

}  // namespace corvane_test
