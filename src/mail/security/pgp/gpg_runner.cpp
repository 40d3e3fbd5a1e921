/*
 * Builds the gpg command lines for decryption, encryption, detached verification and key listing,
 * and interprets what each run returns. The outcome is read mainly from the status channel rather
 * than the exit code. Decryption and verification may start a second gpg run, which lists the
 * signer's key once the status names a fingerprint. A run that could not be completed becomes an
 * error carrying the process text, except for listings, which come back empty.
 */
#include "mail/security/pgp/gpg_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "mail/security/pgp/gpg_status.h"
#include "mail/security/pgp/gpg_text.h"
#include "core/random.h"

namespace velta::mail {

namespace {

AppError text_error(std::string t) { return AppError::message(std::move(t)); }

AppError process_error(const GpgProcessError& e) { return text_error(e.text); }

std::vector<std::uint8_t> to_vector(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

// Empty both when the status names no signer and when the listing run fails, so a missing listing
// never fails the operation. The extra run has its own listing deadline on top of the first one.
std::string signer_listing_for(const GpgHome& home, std::string_view status, const GpgLimits& limits) {
    auto fp = signer_fingerprint(status);
    return fp ? gpg_key_listing(home, *fp, limits) : std::string();
}

bool all_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// A fresh random version 4 UUID, lower-case and hyphenated.
Result<std::string> random_uuid() {
    std::array<std::uint8_t, 16> b{};
    VELTA_TRY(fill_random(b));
    // The high four bits of byte 6 hold the version and the top two bits of byte 8 the variant:
    // 0xFF becomes 0x4F and 0xBF. The other 122 bits stay random.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += fmt::format("{:02x}", b[i]);
    }
    return s;
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Trailing slashes are dropped, but a lone "/" is kept.
    std::string d = (t && *t) ? t : "/tmp";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

// The signature file of one verification: made private and exclusive, and
// removed whatever happens to the run.
class SignatureFile {
public:
    ~SignatureFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    Result<Unit> create(std::span<const std::uint8_t> bytes) {
        VELTA_ASSIGN_OR_RETURN(std::string id, random_uuid());
        const std::string path = temp_dir() + "/corvane-sig-" + id + ".asc";
        // O_EXCL and O_NOFOLLOW make the open fail if the name already exists, even as a symbolic
        // link, so no existing file is ever written to.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return text_error(std::strerror(errno));
        // Set only once the file is ours, so the destructor cannot remove a file that another
        // process made, and before the writing, so a half-written file is removed too.
        path_ = path;
        std::size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int e = errno;
                ::close(fd);
                return text_error(std::strerror(e));
            }
            off += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) return text_error(std::strerror(errno));
        return ok();
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

// These options precede the command in each run. Without a home, gpg picks its own default
// directory. Batch mode without a terminal keeps it from waiting for answers there, and a missing
// signer key is not fetched from the network.
std::vector<std::string> gpg_base_args(const GpgHome& home) {
    std::vector<std::string> a;
    if (home) {
        a.push_back("--homedir");
        a.push_back(*home);
    }
    a.insert(a.end(), {"--batch", "--no-tty", "--no-auto-key-retrieve"});
    return a;
}

Result<GpgDecrypted> gpg_decrypt(const GpgHome& home, std::span<const std::uint8_t> message,
                                 const GpgLimits& limits) {
    GpgInvocation inv;
    inv.args = gpg_base_args(home);
    inv.args.insert(inv.args.end(), {"--status-fd", kGpgStatusFd, "--decrypt"});
    inv.input = to_vector(message);
    inv.deadline = limits.crypt;
    GpgProcessResult r = run_gpg_process(std::move(inv));
    // Taken over before the error check, so that partial plaintext from a run that timed out ends
    // up in SecretBytes as well.
    SecretBytes plaintext(std::move(r.exit.out));
    if (r.error) return process_error(*r.error);
    std::string status = gpg_text(r.exit.status);
    // The exit code is not consulted. On failure the full status text becomes the error text, so
    // callers can read the reason from it.
    if (!decryption_succeeded(status)) return text_error(std::move(status));
    GpgDecrypted d;
    d.plaintext = std::move(plaintext);
    d.report.signer_listing = signer_listing_for(home, status, limits);
    d.report.status = std::move(status);
    return d;
}

Result<std::vector<std::uint8_t>> gpg_encrypt(const GpgHome& home, std::span<const std::uint8_t> plaintext,
                                              const std::vector<std::string>& recipients,
                                              const GpgLimits& limits) {
    if (recipients.empty()) return text_error("aucun destinataire");
    GpgInvocation inv;
    inv.args = gpg_base_args(home);
    // In batch mode gpg cannot ask whether to use a key of unknown validity, and this trust model
    // skips that question. Choosing the right fingerprints is therefore up to the caller.
    inv.args.insert(inv.args.end(),
                    {"--status-fd", kGpgStatusFd, "--trust-model", "always", "--armor", "--encrypt"});
    for (const auto& r : recipients) {
        // Only hex digits pass, so a name or a mail address cannot be used as a selector that gpg
        // would have to search for.
        if (r.empty() || !all_hex(r)) return text_error("empreinte invalide");
        inv.args.push_back("--recipient");
        inv.args.push_back(r);
    }
    inv.input = to_vector(plaintext);
    inv.wipe_input = true;
    inv.deadline = limits.crypt;
    GpgProcessResult r = run_gpg_process(std::move(inv));
    if (r.error) return process_error(*r.error);
    const std::string status = gpg_text(r.exit.status);
    constexpr std::string_view kArmour = "-----BEGIN PGP MESSAGE-----";
    const auto& out = r.exit.out;
    // The length is tested first because the view reads 27 bytes, the marker's length, whatever
    // the output holds.
    const bool armoured =
        out.size() >= 27 && std::string_view(reinterpret_cast<const char*>(out.data()), kArmour.size()) == kArmour;
    bool ended = false;
    for (const auto& w : gpg_status_lines(status))
        if (w[0] == "END_ENCRYPTION") ended = true;
    // All three signs must agree: exit code 0, an END_ENCRYPTION status line and armoured output.
    // Otherwise the output is dropped and gpg's standard error, joined into one line, becomes the
    // error text.
    if (r.exit.exit_code == 0 && ended && armoured) return std::move(r.exit.out);
    std::string msg;
    const std::string err = gpg_text(r.exit.err);
    for (std::string_view line : text_lines(err)) {
        if (line.starts_with("[GNUPG:]")) continue;
        if (!msg.empty()) msg += ' ';
        msg += line;
    }
    return text_error(std::move(msg));
}

Result<GpgReport> gpg_verify_detached(const GpgHome& home, std::span<const std::uint8_t> signed_data,
                                      std::span<const std::uint8_t> signature, const GpgLimits& limits) {
    // Standard input already carries the signed data (the "-" below), so the signature needs a
    // file. The object must outlive the run, as its destructor deletes that file.
    SignatureFile file;
    VELTA_TRY(file.create(signature));
    GpgInvocation inv;
    inv.args = gpg_base_args(home);
    inv.args.insert(inv.args.end(), {"--status-fd", kGpgStatusFd, "--verify", file.path(), "-"});
    inv.input = to_vector(signed_data);
    inv.deadline = limits.verify;
    GpgProcessResult r = run_gpg_process(std::move(inv));
    if (r.error) return process_error(*r.error);
    GpgReport rep;
    // A bad signature is not an error here: the report is returned whatever gpg concluded, and the
    // caller judges it by the status.
    rep.status = gpg_text(r.exit.status);
    rep.signer_listing = signer_listing_for(home, rep.status, limits);
    return rep;
}

std::string gpg_key_listing(const GpgHome& home, const std::string& selector, const GpgLimits& limits) {
    GpgInvocation inv;
    inv.args = gpg_base_args(home);
    inv.args.insert(inv.args.end(), {"--with-colons", "--list-keys", selector});
    inv.deadline = limits.listing;
    GpgProcessResult r = run_gpg_process(std::move(inv));
    if (r.error) return {};
    return gpg_text(r.exit.out);
}

DetachedVerifier make_gpg_verifier(GpgHome home, GpgLimits limits) {
    // The closure owns its home and limits, so it can outlive the arguments it was made from.
    return [home = std::move(home), limits](std::span<const std::uint8_t> data, std::span<const std::uint8_t> sig) {
        return gpg_verify_detached(home, data, sig, limits);
    };
}

}  // namespace velta::mail
