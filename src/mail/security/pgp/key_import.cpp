/*
 * Feeds key material to gpg, takes the fingerprint from the first IMPORT_OK status line, then
 * lists the keyring and returns the entry with that fingerprint. The public listing supplies the
 * description, and the secret listing only decides has_secret. The small field readers turn single
 * colon fields into names, dates and words, and the listing reader assembles them into keys.
 * Failures become localized messages, with separate texts for the process, the write to gpg and
 * gpg's own exit.
 */
#include "mail/security/pgp/key_import.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/ui_language.h"
#include "core/unicode_trim.h"
#include "mail/security/pgp/gpg_status.h"
#include "mail/security/pgp/key_listing.h"
#include "mail/security/pgp/gpg_text.h"

namespace velta::mail {

namespace {

AppError msg(std::string t) { return AppError::message(std::move(t)); }

// Reads the one-letter validity field of a pub record. An empty field, a longer one or an unlisted
// letter gives "unknown", so the result is never empty.
std::string trust_name(std::string_view f) {
    if (f.size() != 1) return "unknown";
    switch (f[0]) {
        case 'e': return "expired";
        case 'f': return "full";
        case 'm': return "marginal";
        case 'n': return "never";
        case 'o': return "unknown";
        case 'r': return "revoked";
        case 'u': return "ultimate";
        case 'd': return "disabled";
        default: return "unknown";
    }
}

std::string_view trim(std::string_view s) { return trim_unicode_whitespace(s); }

}  // namespace

AppError gpg_process_failure(const GpgProcessError& e) {
    switch (e.kind) {
        case GpgProcessError::Kind::Start:
        case GpgProcessError::Kind::Stdin:
            return msg(std::string(localized("Impossible de lancer gpg : ", "Failed to run gpg: ",
                                             "gpg konnte nicht gestartet werden: ")) + e.text);
        case GpgProcessError::Kind::Wait:
            return msg(std::string(localized("Impossible d'attendre la fin de gpg : ", "Failed to wait for gpg: ",
                                             "Warten auf gpg fehlgeschlagen: ")) + e.text);
        case GpgProcessError::Kind::Timeout:
            // Leaves the switch for the timeout text below, which also serves as the return for a
            // kind without a case.
            break;
    }
    return msg(std::string(localized("gpg n'a pas répondu à temps : ", "gpg did not answer in time: ",
                                     "gpg hat nicht rechtzeitig geantwortet: ")) + e.text);
}

AppError gpg_write_failure(std::string_view detail) {
    return msg(std::string(localized("Impossible d'écrire vers gpg : ", "Failed to write to gpg stdin: ",
                                     "Schreiben an gpg fehlgeschlagen: ")) + std::string(detail));
}

AppError gpg_tool_failure(std::string_view stderr_text) {
    return msg(std::string(localized("erreur gpg : ", "gpg error: ", "gpg-Fehler: ")) + std::string(stderr_text));
}

// Maps a public-key algorithm number to a display name. A few curve names are accepted too, and
// other input stays visible, so "99" gives "Algo(99)".
std::string gpg_algorithm_name(std::string_view f) {
    if (f == "1") return "RSA";
    if (f == "16") return "Elgamal";
    if (f == "17") return "DSA";
    if (f == "18") return "ECDH";
    if (f == "19") return "ECDSA";
    if (f == "22") return "EdDSA";
    if (f == "255" || f == "cv25519") return "Cv25519";
    if (f == "ed25519") return "Ed25519";
    return "Algo(" + std::string(f) + ")";
}

std::vector<std::string> gpg_capability_words(std::string_view f) {
    std::vector<std::string> out;
    // Upper and lower case count alike and each word is added at most once, in this fixed order:
    // "scESC" gives sign, encrypt, certify.
    const auto has = [&](char a, char b) {
        return f.find(a) != std::string_view::npos || f.find(b) != std::string_view::npos;
    };
    if (has('s', 'S')) out.push_back("sign");
    if (has('e', 'E')) out.push_back("encrypt");
    if (has('c', 'C')) out.push_back("certify");
    if (has('a', 'A')) out.push_back("authenticate");
    return out;
}

// Converts seconds since 1970 to a UTC timestamp: "86400" gives "1970-01-02T00:00:00+00:00". An
// empty field, "0", a non-digit or a value out of range gives none, so a date already written with
// a "T" is not read.
std::optional<std::string> gpg_colon_date(std::string_view f) {
    std::string_view digits = f;
    bool neg = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        neg = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || f == "0") return std::nullopt;
    std::uint64_t v = 0;
    // The negative range reaches one further than the positive one, so the magnitude may be 2^63
    // when there is a minus sign.
    const std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (neg ? 1 : 0);
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so v * 10 + d cannot pass the limit or wrap.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // The subtraction is done unsigned, where wrapping is defined; negating a signed 2^63 would
    // overflow.
    const std::int64_t secs = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    // The calendar covers years 0000 to 9999 in this form.
    constexpr std::int64_t kMin = -62167219200;  // 0000-01-01T00:00:00Z
    constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
    // Keeps the year within the four digits of the format below.
    if (secs < kMin || secs > kMax) return std::nullopt;
    using namespace std::chrono;
    const sys_seconds t{seconds(secs)};
    // Floor, not truncation, keeps times before 1970 right: -1 falls on 1969-12-31 with 23:59:59
    // left over, where truncation would give 1970-01-01 and a negative time.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), static_cast<long long>(hms.seconds().count()));
}

// Splits "Ann (work) <mail>" into name "Ann", comment "work" and email "mail", and keeps the full
// text in uid. Without a "<" the whole text becomes the name, parentheses included. The email is
// not checked for an "@".
KeyUserId split_user_id(std::string_view t) {
    KeyUserId u;
    u.uid = std::string(t);
    const auto lt = t.find('<');
    if (lt == std::string_view::npos) {
        u.name = std::string(t);
        return u;
    }
    // A missing ">" leaves only the email unset; the name and comment before the "<" are still
    // read.
    const auto gt = t.find('>', lt + 1);
    if (gt != std::string_view::npos) u.email = std::string(t.substr(lt + 1, gt - lt - 1));
    const std::string_view p = trim(t.substr(0, lt));
    const auto open = p.find('(');
    // The comment runs from the first "(" to the next ")". If either is missing, the parenthesis
    // stays part of the name.
    const auto close = open == std::string_view::npos ? std::string_view::npos : p.find(')', open + 1);
    std::string_view name = p;
    if (close != std::string_view::npos) {
        u.comment = std::string(p.substr(open + 1, close - open - 1));
        name = trim(p.substr(0, open));
    }
    // A user ID that starts with "<" has no name, which is left unset rather than stored as an
    // empty string.
    if (!trim(name).empty()) u.name = std::string(name);
    return u;
}

// Walks the records once, holding one open key and one open subkey. A record that starts a new one
// closes the previous one, and the end of the text closes the last, so keys and subkeys keep the
// listing's order.
std::vector<ImportedKey> read_public_listing(std::string_view listing, const std::vector<std::string>& secret_fps) {
    std::vector<ImportedKey> keys;
    std::optional<ImportedKey> key;
    std::optional<KeySubkey> sub;
    // An fpr record does not say whose it is, so these flags mark which open record still lacks
    // its fingerprint. Only the first fpr after a pub or sub is meant for it.
    bool key_waits = false, sub_waits = false;
    const auto flush_sub = [&] {
        // A subkey seen before any key has no owner and is dropped.
        if (sub && key) key->subkeys.push_back(std::move(*sub));
        sub.reset();
    };
    for (std::string_view line : text_lines(listing)) {
        const auto f = colon_fields(line);
        // Numbers fields from 1, as gpg's colon format does, and gives an empty view past the end,
        // so short records need no length checks.
        const auto field = [&](std::size_t n) { return n <= f.size() ? f[n - 1] : std::string_view(); };
        const std::string_view type = f[0];
        if (type == "pub" || type == "sub") {
            std::string algo = f.size() < 4 ? std::string("Unknown") : gpg_algorithm_name(field(4));
            // Only RSA gets its length appended: length 3072 with algorithm 1 gives "RSA-3072".
            // For other algorithms the length field is ignored.
            if (algo == "RSA" && !field(3).empty()) algo = "RSA-" + std::string(field(3));
            if (type == "pub") {
                // The open subkey must join its key before that key is moved into the result, or
                // it would be lost.
                flush_sub();
                if (key) keys.push_back(std::move(*key));
                key.emplace();
                key->algorithm = std::move(algo);
                key->created = gpg_colon_date(field(6));
                key->expires = gpg_colon_date(field(7));
                key->capabilities = gpg_capability_words(field(12));
                key->trust = trust_name(field(2));
                key_waits = true;
                sub_waits = false;
            } else {
                if (key) flush_sub();
                sub.emplace();
                sub->algorithm = std::move(algo);
                sub->created = gpg_colon_date(field(6));
                sub->expires = gpg_colon_date(field(7));
                sub->capabilities = gpg_capability_words(field(12));
                sub_waits = true;
            }
        } else if (type == "fpr") {
            const std::string fp(field(10));
            // The subkey is asked first because it is the more recent record; its fingerprint must
            // not overwrite or stand in for the primary one.
            if (sub && sub_waits) {
                sub->fingerprint = fp;
                sub_waits = false;
            } else if (key && key_waits) {
                key->fingerprint = fp;
                // An exact, case-sensitive comparison, so both listings must spell the fingerprint
                // the same way.
                key->has_secret = std::find(secret_fps.begin(), secret_fps.end(), fp) != secret_fps.end();
                key_waits = false;
            }
        } else if (type == "uid") {
            if (key) key->user_ids.push_back(split_user_id(field(10)));
        }
    }
    // No further record closes the last subkey and key, so they are closed here, in the same order
    // as above.
    flush_sub();
    if (key) keys.push_back(std::move(*key));
    return keys;
}

// Runs gpg with exactly three arguments under the listing deadline and returns its output as valid
// UTF-8.
Result<std::string> gpg_run_capture(const std::string& a, const std::string& b, const std::string& c,
                                    const GpgLimits& limits) {
    GpgInvocation inv;
    inv.args = {a, b, c};
    inv.deadline = limits.listing;
    GpgProcessResult r = run_gpg_process(std::move(inv));
    if (r.error) return gpg_process_failure(*r.error);
    std::string out = gpg_text(r.exit.out);
    // Output counts even with a nonzero exit code. Only a failing run that printed nothing becomes
    // an error, and exit code 0 with no output gives an empty string.
    if (r.exit.exit_code == 0 || !out.empty()) return out;
    return gpg_tool_failure(gpg_text(r.exit.err));
}

// Each option and its value are separate neighbouring elements, so their order matters. The filter
// is one element although it contains spaces.
std::vector<std::string> autocrypt_import_options(std::string_view address) {
    return {"--batch",         "--no-tty", "--import-options", "import-minimal,import-clean",
            "--import-filter", "keep-uid=mbox = " + std::string(address)};
}

Result<ImportedKey> gpg_import_keys(std::span<const std::uint8_t> key_material,
                                    const std::vector<std::string>& import_options, const GpgLimits& limits) {
    GpgInvocation inv;
    inv.args = import_options;
    // The caller's options come first, because they have to stand before the import command.
    inv.args.insert(inv.args.end(), {"--import", "--status-fd", kGpgStatusFd});
    inv.input = std::vector<std::uint8_t>(key_material.begin(), key_material.end());
    inv.deadline = limits.import;
    GpgProcessResult r = run_gpg_process(std::move(inv));
    if (r.error) return gpg_process_failure(*r.error);
    // Checked before the exit code, so that a broken write is reported as such and not as the gpg
    // error it may also cause.
    if (r.exit.write_error) return gpg_write_failure(*r.exit.write_error);
    if (r.exit.exit_code != 0) return gpg_tool_failure(gpg_text(r.exit.err));
    std::optional<std::string> imported;
    // Kept in a local because the words read below are views into it.
    const std::string status = gpg_text(r.exit.status);
    for (const auto& w : gpg_status_lines(status)) {
        if (w[0] != "IMPORT_OK") continue;
        if (w.size() >= 3) imported = std::string(w.back());
        // Only the first IMPORT_OK line is considered. If it has fewer than three words the import
        // is reported as having brought no key, and if several keys came in, only the first is
        // returned.
        break;
    }
    if (!imported)
        return msg(std::string(localized("Aucune clé n'a été importée", "No key was imported",
                                         "Es wurde kein Schlüssel importiert")));
    // The description comes from the keyring after the import, not from the material, so it
    // includes what the keyring already held for that key. If either listing fails, the caller
    // gets an error although gpg has already accepted the key.
    VELTA_ASSIGN_OR_RETURN(std::string pub, gpg_run_capture("--list-keys", "--with-colons", "--with-fingerprint", limits));
    VELTA_ASSIGN_OR_RETURN(std::string sec,
                           gpg_run_capture("--list-secret-keys", "--with-colons", "--with-fingerprint", limits));
    const auto secret_fps = listing_fingerprints(sec);
    // Moving out of k is fine because the listing's vector is a temporary that nobody else reads.
    for (ImportedKey& k : read_public_listing(pub, secret_fps))
        if (k.fingerprint == *imported) return std::move(k);
    return msg(fmt::format("{}{}{}", localized("Clé importée ", "Imported key ", "Importierter Schlüssel "), *imported,
                           localized(" introuvable dans le trousseau", " not found in keyring",
                                     " nicht im Schlüsselbund gefunden")));
}

}  // namespace velta::mail
