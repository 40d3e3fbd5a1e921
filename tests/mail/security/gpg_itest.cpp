// The gpg layer against real gpg in throwaway homes, a scripted stand-in
// gpg for what real gpg cannot be made to show, and a PATH without gpg.

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ui_language.h"
#include "mail/security/pgp/armour.h"
#include "mail/security/pgp/gpg_runner.h"
#include "mail/security/pgp/key_import.h"
#include "mail/security/pgp/key_listing.h"
#include "mail/security/pgp/package_decrypt.h"
#include "mail/security/pgp/signature_issuer.h"
#include "mail/security/pgp/verification_result.h"
#include "support/gpg_homes.h"

namespace velta::mail {
namespace {

using corvane_test::FakeGpg;
using corvane_test::GpgHomes;
using corvane_test::NoGpgOnPath;
using corvane_test::shell;
using Bytes = std::vector<std::uint8_t>;

// The gpg calls take and return raw bytes while the tests write literals and compare strings, so
// these two convert between them. Both copy by length, so zero bytes and high bytes inside a
// message survive the trip.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Gives bare file names without the directory. A directory that cannot be opened yields an empty
// list, the same answer as one without matching files.
std::vector<std::string> leftover_signature_files(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string_view(e->d_name).starts_with("corvane-sig-")) out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

// The fetch path's chain: dearmour, issuer, verifier, verdict.
SignatureCheck verify(const GpgHome& home, const std::string& content, const std::string& signature,
                      const std::optional<std::string>& sender) {
    // The verifier receives this text exactly as given. The dearmoured copy below serves just the
    // search for the issuer.
    const Bytes sig = bytes(signature);
    const auto binary = pgp_dearmor(sig);
    // When dearmouring yields nothing the input is taken as a binary signature already, so
    // armoured and binary signatures both reach the issuer reader.
    const auto issuer = pgp_signature_issuer(binary ? *binary : sig);
    auto rep = make_gpg_verifier(home)(bytes(content), sig);
    EXPECT_TRUE(rep.ok()) << (rep.ok() ? "" : rep.error().text());
    // EXPECT does not stop the function, so a failed run still arrives here. It goes on with an
    // empty report in place of reading a value that is not there, and the failure above has
    // already marked the test.
    return gpg_status_to_check(rep.ok() ? *rep : GpgReport{}, issuer, sender);
}

// Shares one set of signatures among the tests that need real gpg. Most are made in the side home,
// which holds the secret keys, and then checked against the main home, whose keyring and trust
// settings decide the verdict.
class RealGpg : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, because signing starts a gpg process for each
    // key.
    static void SetUpTestSuite() {
        auto& h = GpgHomes::get();
        const std::string in = h.root + "/content";
        // Signatures for every verdict, made once.
        sigs_ = new Sigs;
        sigs_->alice = h.sign_detached(h.main, h.keys.alice, kContent);
        sigs_->carol = h.sign_detached(h.side, h.keys.carol, kContent);
        sigs_->dave = h.sign_detached(h.side, h.keys.dave, kContent);
        sigs_->nobody = h.sign_detached(h.side, h.keys.nobody, kContent);
        sigs_->spoof = h.sign_detached(h.side, h.keys.spoof, kContent);
        // The digest is named here so that the algorithm text checked later, "RSA, SHA-256", does
        // not depend on gpg's own preferences.
        sigs_->rsa = h.sign_detached(h.side, h.keys.rsa, kContent, "--digest-algo SHA256");
        // gpg's clock is set back to 10 January 2020 for this one signature, since gpg does not
        // sign with an expired key. Verification later runs at the real time and must report the
        // key as expired.
        sigs_->old = h.sign_detached(h.side, h.keys.old, kContent, "--faked-system-time 20200110T000000");
        // Signed in the side home, while the revocation below goes to the main home alone. The key
        // can therefore sign here and still count as revoked where the tests verify.
        sigs_->rev = h.sign_detached(h.side, h.keys.rev, kContent);
        // gpg stores its prepared revocation certificate with a colon before the armour header, so
        // that it cannot be imported by accident. sed strips that colon; with it in place gpg
        // would not recognise the armour and the key would stay unrevoked.
        shell("sed 's/^://' " + h.side + "/openpgp-revocs.d/" + h.keys.rev + ".rev | gpg --homedir " + h.main +
              " --batch --import 2>/dev/null");
    }
    struct Sigs {
        std::string alice, carol, dave, nobody, spoof, rsa, old, rev;
    };
    // Static because gtest builds a fresh fixture object for each TEST_F, and the signatures have
    // to outlast them.
    static inline Sigs* sigs_ = nullptr;
    // Line ends are CRLF, as in a mail part on the wire. A detached signature covers exact bytes,
    // so signing and verifying must use this same constant.
    static constexpr const char* kContent = "Content-Type: text/plain\r\n\r\nSigned text\r\n";
};

TEST_F(RealGpg, DetachedSignatureVerdicts) {
    auto& h = GpgHomes::get();
    struct Case {
        const char* name;
        std::string sig;
        std::string content;
        std::optional<std::string> sender;
        SigStatus status;
        Reason reason;
    };
    // A std::string copy, so that c + "x" below makes a changed message by appending one byte.
    const std::string c = kContent;
    // A good signature is Verified when the matching user ID has full or ultimate validity.
    // Marginal or unknown validity gives UntrustedKey, and a sender found on none of the key's
    // user IDs gives AddressMismatch. Content that was altered after signing is the one way here
    // to reach Invalid; the other failures stay Unverifiable.
    const std::vector<Case> cases = {
        {"ultimate, sender's address", sigs_->alice, c, "alice@example.org", SigStatus::Verified, Reason::Trusted},
        {"ultimate, second user ID in capitals", sigs_->alice, c, "Alice@WORK.example", SigStatus::Verified,
         Reason::Trusted},
        {"full validity", sigs_->carol, c, "carol@example.org", SigStatus::Verified, Reason::Trusted},
        {"marginal validity", sigs_->dave, c, "dave@example.org", SigStatus::Unverifiable, Reason::UntrustedKey},
        {"another sender", sigs_->alice, c, "mallory@example.org", SigStatus::Unverifiable, Reason::AddressMismatch},
        {"expired key", sigs_->old, c, "old@example.org", SigStatus::Unverifiable, Reason::Expired},
        {"revoked key", sigs_->rev, c, "rev@example.org", SigStatus::Unverifiable, Reason::Revoked},
        {"no public key", sigs_->nobody, c, "nobody@example.org", SigStatus::Unverifiable, Reason::UnknownKey},
        {"modified content", sigs_->alice, c + "x", "alice@example.org", SigStatus::Invalid, Reason::BadSignature},
        {"bad signature by a key named with status words", sigs_->spoof, c + "x", "spoof@example.org",
         SigStatus::Invalid, Reason::BadSignature},
        {"unknown validity", sigs_->spoof, c, "spoof@example.org", SigStatus::Unverifiable, Reason::UntrustedKey},
    };
    for (const auto& k : cases) {
        const auto check = verify(h.main, k.content, k.sig, k.sender);
        EXPECT_EQ(check.status, k.status) << k.name;
        EXPECT_EQ(check.reason, k.reason) << k.name;
    }
    // Repeats the first row to look at the descriptive fields, which the table leaves out.
    const auto good = verify(h.main, c, sigs_->alice, "alice@example.org");
    EXPECT_EQ(good.fingerprint, h.keys.alice);
    EXPECT_EQ(good.signer_name, "Alice");
    EXPECT_EQ(good.algorithm, "EdDSA, SHA-256");
    // The time of signing differs from run to run, so its presence is what can be tested.
    EXPECT_TRUE(good.signed_at);
    // No sender is given, so this signature cannot be trusted, yet the algorithm is still filled
    // in.
    EXPECT_EQ(verify(h.main, c, sigs_->rsa, {}).algorithm, "RSA, SHA-256");
    // Stands after thirteen verifier runs, eleven from the table and two single ones, so a
    // temporary signature file left by a good or a failed run would show up here.
    EXPECT_TRUE(leftover_signature_files(h.tmp).empty());
}

TEST_F(RealGpg, DecryptEncryptAndTheirFailures) {
    auto& h = GpgHomes::get();
    // Our encryption decrypts back; the plaintext carries no signature.
    auto armoured = gpg_encrypt(h.main, bytes("secret text"), {h.keys.alice});
    ASSERT_TRUE(armoured.ok()) << armoured.error().text();
    auto plain = gpg_decrypt(h.main, *armoured);
    ASSERT_TRUE(plain.ok()) << plain.error().text();
    EXPECT_EQ(text(Bytes(plain->plaintext.bytes().begin(), plain->plaintext.bytes().end())), "secret text");
    // An empty result means that there is no signature to judge, which differs from a signature
    // that failed. The sender is passed to show that an address alone does not create a verdict.
    EXPECT_FALSE(map_openpgp_result(plain->report, "alice@example.org"));

    // Signed by Carol and encrypted to Alice: the signer's listing comes along.
    const Bytes signed_enc = h.gpg_bytes(h.side, "-u " + h.keys.carol + " -r " + h.keys.alice +
                                                     " --trust-model always --sign --encrypt",
                                         bytes("signed and sealed"));
    auto both = gpg_decrypt(h.main, signed_enc);
    ASSERT_TRUE(both.ok()) << both.error().text();
    // The verdict below needs this listing: the validity of Carol's user ID and her address are
    // read from it, not from the status lines.
    EXPECT_NE(both->report.signer_listing.find(h.keys.carol), std::string::npos);
    auto check = map_openpgp_result(both->report, "carol@example.org");
    // The result is an optional, so the test has to stop here before reading the reason through
    // it.
    ASSERT_TRUE(check);
    EXPECT_EQ(check->reason, Reason::Trusted);

    // A flipped byte inside the ciphertext; a message for a key not held here.
    Bytes tampered = h.gpg_bytes(h.main, "-r " + h.keys.alice + " --encrypt", Bytes(4000, 'z'));
    // XOR with 1 changes the byte whatever its value was, where assigning a fixed value might
    // leave it as it is.
    tampered[tampered.size() - 100] ^= 0x01;
    auto bad = gpg_decrypt(h.main, tampered);
    ASSERT_FALSE(bad.ok());
    // A failed decryption carries gpg's raw status lines in its error text. Either keyword is
    // accepted, as both say that the message was not decrypted intact.
    const std::string bad_text = bad.error().text();
    EXPECT_TRUE(bad_text.find("[GNUPG:] BADMDC") != std::string::npos ||
                bad_text.find("[GNUPG:] DECRYPTION_FAILED") != std::string::npos)
        << bad_text;
    // Encrypted in the side home to a key whose secret half the main home lacks, so decryption
    // fails for want of a key and not because of damage.
    const Bytes foreign = h.gpg_bytes(h.side, "-r " + h.keys.nobody + " --encrypt", bytes("not for you"));
    auto missing = gpg_decrypt(h.main, foreign);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().text().find("NO_SECKEY"), std::string::npos);

    // Encryption to a key gpg refuses reports gpg's human lines.
    auto refused = gpg_encrypt(h.main, bytes("x"), {std::string(40, 'A')});
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error().text().empty());
    // Unlike decryption, encryption keeps status lines out of its error text.
    EXPECT_EQ(refused.error().text().find("[GNUPG:]"), std::string::npos);
}

TEST_F(RealGpg, KeyListingsAndLookups) {
    auto& h = GpgHomes::get();
    EXPECT_EQ(gpg_list_keys(h.main, "  Alice@Example.ORG ", false), h.keys.alice);
    EXPECT_EQ(gpg_list_keys(h.main, "alice@work.example", true), h.keys.alice);
    EXPECT_EQ(gpg_list_keys(h.main, "carol@example.org", false), h.keys.carol);
    // The last argument asks for secret keys. The main home has Carol's public key, found one line
    // above, but not her secret one.
    EXPECT_FALSE(gpg_list_keys(h.main, "carol@example.org", true));
    EXPECT_FALSE(gpg_list_keys(h.main, "rev@example.org", false));  // revoked
    EXPECT_FALSE(gpg_list_keys(h.main, "nobody@example.org", false));
    // A home without keys gives no result, the same as an address that is not found.
    EXPECT_FALSE(gpg_list_keys(h.empty, "alice@example.org", false));
    const std::string listing = gpg_key_listing(h.main, h.keys.alice);
    // The u is the validity field of a colon listing and means ultimate. The signature verdict
    // depends on this field being present in the listing.
    EXPECT_NE(listing.find("uid:u:"), std::string::npos);
    EXPECT_NE(listing.find(h.keys.alice), std::string::npos);
}

// Sets an environment variable for the length of a scope, for calls that take no home argument and
// find their keyring through GNUPGHOME. Objects for the same name may be nested, since they are
// destroyed in reverse order and put back the values in turn.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because getenv returns a pointer into the
        // environment that setenv may invalidate.
        if (const char* v = std::getenv(name)) old_ = v;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is removed again and not left empty, since an empty
    // GNUPGHOME is not the same as none.
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // The pointer is kept without a copy, so the name has to outlive the object, as a string
    // literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(RealGpg, ImportIntoTheDefaultHome) {
    auto& h = GpgHomes::get();
    const std::string home = h.root + "/i";
    // Mode 700 because gpg warns about a home that others can enter.
    shell("mkdir -p -m 700 " + home);
    ScopedEnv gnupghome("GNUPGHOME", home);
    // The error texts compared below are the English ones. The language is global to the process,
    // and later tests expect French, so the end of the test sets it back.
    set_ui_language(UiLanguage::English);

    // Exported without armour, so the import is given binary key data.
    const Bytes carol = h.gpg_bytes(h.side, "--export " + h.keys.carol, {});
    auto k = gpg_import_keys(carol);
    ASSERT_TRUE(k.ok()) << k.error().text();
    EXPECT_EQ(k->fingerprint, h.keys.carol);
    EXPECT_EQ(k->algorithm, "EdDSA");
    // An export of the public key must not be reported as holding a secret, although the home it
    // came from has one.
    EXPECT_FALSE(k->has_secret);
    ASSERT_EQ(k->user_ids.size(), 1u);
    EXPECT_EQ(k->user_ids[0].email, "carol@example.org");
    ASSERT_EQ(k->subkeys.size(), 1u);
    EXPECT_EQ(k->subkeys[0].capabilities, (std::vector<std::string>{"encrypt"}));
    EXPECT_TRUE(k->created);
    // A key already held imports again.
    EXPECT_TRUE(gpg_import_keys(carol).ok());

    // RSA keys carry their length in the algorithm name, whereas Carol's key above reads plain
    // "EdDSA".
    auto rsa = gpg_import_keys(h.gpg_bytes(h.side, "--export " + h.keys.rsa, {}));
    ASSERT_TRUE(rsa.ok()) << rsa.error().text();
    EXPECT_EQ(rsa->algorithm, "RSA-2048");

    auto none = gpg_import_keys(bytes("not a key at all"));
    ASSERT_FALSE(none.ok());
    // gpg may end normally without importing or may report an error for such input, so both texts
    // are accepted.
    EXPECT_TRUE(none.error().text() == "No key was imported" || none.error().text().starts_with("gpg error: "))
        << none.error().text();

    // The Autocrypt import keeps only the sender's user ID and no third-party signature.
    const std::string home2 = h.root + "/j";
    shell("mkdir -p -m 700 " + home2);
    // Takes over from the object above until the test ends. A second, fresh home matters because
    // gpg merges an import into a key it already holds, and user IDs from an earlier import would
    // then be listed too.
    ScopedEnv gnupghome2("GNUPGHOME", home2);
    auto multi = gpg_import_keys(h.gpg_bytes(h.side, "--export " + h.keys.multi, {}),
                                 autocrypt_import_options("x@example.org"));
    ASSERT_TRUE(multi.ok()) << multi.error().text();
    ASSERT_EQ(multi->user_ids.size(), 1u);
    EXPECT_EQ(multi->user_ids[0].email, "x@example.org");
    set_ui_language(UiLanguage::French);
}

TEST_F(RealGpg, LegacyPackageDecryption) {
    auto& h = GpgHomes::get();
    // gpg_decrypt_package takes no home argument, so the main home is chosen through the
    // environment.
    ScopedEnv gnupghome("GNUPGHOME", h.main);
    const Bytes by_alice = h.gpg_bytes(h.main, "-u " + h.keys.alice + " -r " + h.keys.alice + " --sign --encrypt",
                                       bytes("package body"));
    auto p = gpg_decrypt_package(by_alice);
    ASSERT_TRUE(p.ok()) << p.error().text();
    EXPECT_EQ(text(p->data), "package body");
    ASSERT_TRUE(p->signature);
    EXPECT_TRUE(p->signature->valid);
    EXPECT_EQ(p->signature->trust, "ultimate");
    EXPECT_EQ(p->signature->signer_fingerprint, h.keys.alice);
    // value_or turns a missing user ID into an empty string, which makes the check fail in the
    // normal way and not throw.
    EXPECT_NE(p->signature->signer_uid.value_or("").find("Alice"), std::string::npos);

    // Good signature by the key whose user ID spells status words: gpg's
    // human lines say "TRUST_ULTIMATE", the status channel does not.
    const Bytes by_spoof = h.gpg_bytes(h.side, "-u " + h.keys.spoof + " -r " + h.keys.alice +
                                                   " --trust-model always --sign --encrypt",
                                       bytes("spoofed"));
    auto s = gpg_decrypt_package(by_spoof);
    ASSERT_TRUE(s.ok()) << s.error().text();
    ASSERT_TRUE(s->signature);
    // Any other trust value is acceptable. What matters is that the words inside the user ID do
    // not raise it to ultimate.
    EXPECT_NE(s->signature->trust, "ultimate");

    // A bad signature inside an intact encryption is never valid.
    Bytes signed_only = h.gpg_bytes(h.side, "-u " + h.keys.spoof + " --compress-algo none --sign", bytes("hello data"));
    const std::string sv = text(signed_only);
    // Turns "hello data" into "jello data" after signing. The packet keeps its length and stays
    // readable, but the signature no longer fits its content.
    signed_only[sv.find("hello")] = 'j';
    // --no-literal encrypts the signed message as it stands and does not wrap it as a plain data
    // file. Decrypting then leads on to the inner signature, which a wrapped message would return
    // as mere content.
    const Bytes sealed = h.gpg_bytes(h.main, "--no-literal --trust-model always -r " + h.keys.alice + " --encrypt",
                                     signed_only);
    auto b = gpg_decrypt_package(sealed);
    // Refusing the package outright is also a correct outcome. If it is accepted, its signature
    // must be present and marked as not valid.
    if (b.ok()) {
        ASSERT_TRUE(b->signature);
        EXPECT_FALSE(b->signature->valid);
        EXPECT_NE(b->signature->trust, "ultimate");
    }
}

TEST(FakeGpgRuns, ArgumentsStartWithTheCommonPrefix) {
    FakeGpg fake({.status = "[GNUPG:] DECRYPTION_OKAY\n"});
    // No home is given, so --homedir is missing from the arguments checked next.
    ASSERT_TRUE(gpg_decrypt(std::nullopt, bytes("m")).ok());
    EXPECT_EQ(fake.args(), (std::vector<std::string>{"--batch", "--no-tty", "--no-auto-key-retrieve", "--status-fd",
                                                     "3", "--decrypt"}));
    ASSERT_TRUE(gpg_decrypt(std::string("/h"), bytes("m")).ok());
    // With a home, the option and its value come first, ahead of the common prefix.
    EXPECT_EQ(fake.args()[0], "--homedir");
    EXPECT_EQ(fake.args()[1], "/h");
    gpg_list_keys(std::nullopt, " A@B.org ", true);
    EXPECT_EQ(fake.args(), (std::vector<std::string>{"--batch", "--no-tty", "--no-auto-key-retrieve",
                                                     "--with-colons", "--list-secret-keys", "--", "<a@b.org>"}));
}

TEST(FakeGpgRuns, HumanLinesNeverCountAsStatus) {
    // Forty digits, so the forged lines are well formed and could be refused for nothing but the
    // channel they arrive on.
    const std::string fpr(40, 'A');
    const std::string fake_status = "[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] GOODSIG AAAA x <a@b.org>\n[GNUPG:] VALIDSIG " +
                                    fpr + "\n[GNUPG:] TRUST_ULTIMATE\n[GNUPG:] IMPORT_OK 1 " + fpr + "\n";
    // The same lines go to stderr and stdout, while the status channel stays silent.
    FakeGpg fake({.err = fake_status, .out = fake_status});
    auto rep = gpg_verify_detached(std::nullopt, bytes("data"), bytes("sig"));
    ASSERT_TRUE(rep.ok());
    EXPECT_EQ(rep->status, "");
    // With no status line read there is no signature to judge, hence Malformed and not Trusted or
    // BadSignature.
    EXPECT_EQ(gpg_status_to_check(*rep, std::nullopt, "a@b.org").reason, Reason::Malformed);
    EXPECT_FALSE(gpg_decrypt(std::nullopt, bytes("m")).ok());
    EXPECT_FALSE(gpg_decrypt_package(bytes("m")).ok());
    set_ui_language(UiLanguage::English);
    auto imp = gpg_import_keys(bytes("k"));
    ASSERT_FALSE(imp.ok());
    // The forged IMPORT_OK line does not count, so the import ends as one that brought in no key.
    EXPECT_EQ(imp.error().text(), "No key was imported");
    set_ui_language(UiLanguage::French);
}

TEST(FakeGpgRuns, EncryptionNeedsExitStatusMarkerAndArmour) {
    // An empty recipient list is an error of its own. The expected text is French, the language
    // that the other tests restore when they finish.
    EXPECT_EQ(gpg_encrypt(std::nullopt, bytes("p"), {}).error().text(), "aucun destinataire");
    // The first recipient, "ABCD", is well formed, so the error shows that the check goes on to
    // later entries. A 0x prefix, a space and an empty string are refused.
    for (const char* bad : {"0xABCDEF", "AB CD", ""})
        EXPECT_EQ(gpg_encrypt(std::nullopt, bytes("p"), {"ABCD", bad}).error().text(), "empreinte invalide") << bad;

    const std::string armour = "-----BEGIN PGP MESSAGE-----\n\nabc\n-----END PGP MESSAGE-----\n";
    struct Case {
        const char* name;
        FakeGpg::Script script;
        bool ok;
    };
    // Success takes three things together: the END_ENCRYPTION marker on the status channel, exit
    // status 0 and armoured output. Each failing row lacks exactly one of them.
    const std::vector<Case> cases = {
        {"all three", {.status = "[GNUPG:] END_ENCRYPTION\n", .out = armour}, true},
        {"binary output",
         {.status = "[GNUPG:] END_ENCRYPTION\n", .err = "gpg: one\n[GNUPG:] X\ngpg: two\n", .out = "\x85\x01"},
         false},
        {"marker on stderr only", {.err = "[GNUPG:] END_ENCRYPTION\n", .out = armour}, false},
        {"exit status 2", {.status = "[GNUPG:] END_ENCRYPTION\n", .out = armour, .exit_code = 2}, false},
    };
    for (const auto& c : cases) {
        // Made anew in each round, so every case runs against its own script.
        FakeGpg fake(c.script);
        auto r = gpg_encrypt(std::nullopt, bytes("plain"), {"ABCDEF"});
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        if (!r.ok() && std::string(c.name) == "binary output") {
            // The error is built from stderr: the status line between the two human lines is
            // dropped, and what remains is joined with a space.
            EXPECT_EQ(r.error().text(), "gpg: one gpg: two");
        }
        if (r.ok()) {
            EXPECT_EQ(text(*r), armour);
        }
    }
}

TEST(FakeGpgRuns, CaptureUsesOutputDespiteExitStatus) {
    {
        FakeGpg fake({.err = "trouble", .out = "pub:u:::\n", .exit_code = 2});
        // Output counts even with exit status 2, and the text on stderr is ignored then.
        EXPECT_EQ(gpg_run_capture("--list-keys", "--with-colons", "--with-fingerprint").value(), "pub:u:::\n");
    }
    FakeGpg fake({.err = "trouble", .exit_code = 2});
    set_ui_language(UiLanguage::German);
    EXPECT_EQ(gpg_run_capture("a", "b", "c").error().text(), "gpg-Fehler: trouble");
    set_ui_language(UiLanguage::French);
}

TEST(FakeGpgRuns, HungGpgIsKilledAtTheDeadline) {
    // Has to come before the runs, so that signature files land in the directory that the last
    // check reads.
    GpgHomes::get();  // TMPDIR
    // The success marker is sent before the hang, so the test also shows that a run cut off at its
    // deadline fails despite that marker.
    FakeGpg fake({.status = "[GNUPG:] DECRYPTION_OKAY\n", .hang = true});
    GpgLimits limits;
    limits.crypt = std::chrono::milliseconds(300);
    limits.verify = std::chrono::milliseconds(300);
    limits.listing = std::chrono::milliseconds(300);
    // The steady clock is used because a change of the system time cannot disturb the measurement.
    const auto start = std::chrono::steady_clock::now();
    auto r = gpg_decrypt(std::nullopt, bytes("m"), limits);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), gpg_timeout_text(limits.crypt));
    // Far above the 300 ms limit, to leave room for a slow machine.
    EXPECT_LT(took, std::chrono::seconds(20));
    auto v = gpg_verify_detached(std::nullopt, bytes("d"), bytes("s"), limits);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().text(), gpg_timeout_text(limits.verify));
    // A listing has no error to return, so a timeout gives an empty string, just as a gpg that
    // cannot start does.
    EXPECT_EQ(gpg_key_listing(std::nullopt, "X", limits), "");
    // Killing gpg during verification must not leave its signature file behind.
    EXPECT_TRUE(leftover_signature_files(GpgHomes::get().tmp).empty());
}

TEST(NoGpg, StartFailures) {
    GpgHomes::get();  // TMPDIR
    // Placed after GpgHomes::get(), which needs a working gpg if this is its first use in the
    // process.
    NoGpgOnPath none;
    // The system's text for ENOENT, which decryption, encryption and verification pass on
    // unchanged.
    const std::string enoent = "No such file or directory";
    EXPECT_EQ(gpg_decrypt(std::nullopt, bytes("m")).error().text(), enoent);
    EXPECT_EQ(gpg_encrypt(std::nullopt, bytes("m"), {"AB"}).error().text(), enoent);
    EXPECT_EQ(gpg_verify_detached(std::nullopt, bytes("d"), bytes("s")).error().text(), enoent);
    EXPECT_EQ(gpg_key_listing(std::nullopt, "X"), "");
    // A lookup cannot tell a missing gpg from a missing key: both give no result.
    EXPECT_FALSE(gpg_list_keys(std::nullopt, "a@b.org", false));
    set_ui_language(UiLanguage::English);
    // Import and package decryption put a translated prefix before the system's text, so the
    // language is fixed for these two checks.
    EXPECT_EQ(gpg_import_keys(bytes("k")).error().text(), "Failed to run gpg: " + enoent);
    EXPECT_EQ(gpg_decrypt_package(bytes("k")).error().text(), "Failed to run gpg: " + enoent);
    set_ui_language(UiLanguage::French);
    EXPECT_TRUE(leftover_signature_files(GpgHomes::get().tmp).empty());
}

}  // namespace
}  // namespace velta::mail
