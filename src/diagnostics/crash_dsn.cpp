/*
 * Splits a DSN text into its parts and builds from them the URL and the authentication header of a
 * report request. Parsing goes from left to right and stops with an error at the first missing or
 * malformed part, so a CrashDsn that it returns has a scheme, a key, a host and a numeric project.
 */
#include "diagnostics/crash_dsn.h"

#include <charconv>

#include <fmt/format.h>

namespace velta::diagnostics {

namespace {

AppError bad(std::string_view what) {
    return AppError::invalid(fmt::format("adresse du service de rapports d'incident : {}", what));
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string CrashDsn::envelope_url() const {
    std::string authority = port ? fmt::format("{}:{}", host, *port) : host;
    return fmt::format("{}://{}{}/api/{}/envelope/", scheme, authority, path, project_id);
}

std::string CrashDsn::auth_header(std::string_view client) const {
    return fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}", client, public_key);
}

Result<CrashDsn> parse_crash_dsn(std::string_view text) {
    CrashDsn dsn;
    std::size_t sep = text.find("://");
    if (sep == std::string_view::npos) return bad("schéma absent");
    dsn.scheme = std::string(text.substr(0, sep));
    if (dsn.scheme != "http" && dsn.scheme != "https") return bad("schéma non pris en charge");
    std::string_view rest = text.substr(sep + 3);

    std::size_t slash = rest.find('/');
    // Without a slash, substr(0, npos) takes the whole rest and path stays empty, which ends in
    // the project error below.
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);

    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return bad("clé publique absente");
    std::string_view user = authority.substr(0, at);
    // Keeps only the part before a colon: "key:other" gives "key".
    dsn.public_key = std::string(user.substr(0, user.find(':')));
    if (dsn.public_key.empty()) return bad("clé publique absente");

    std::string_view hostport = authority.substr(at + 1);
    std::size_t colon = hostport.rfind(':');
    // In "[::1]" a bracket follows the last colon, so that colon belongs to the address; in
    // "[::1]:9000" none does, and 9000 is the port.
    if (colon != std::string_view::npos && hostport.find(']', colon) == std::string_view::npos) {
        std::string_view p = hostport.substr(colon + 1);
        std::uint16_t port = 0;
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
        // 70000 is all digits but does not fit 16 bits, which ec reports.
        if (!all_digits(p) || ec != std::errc() || end != p.data() + p.size()) return bad("port invalide");
        dsn.port = port;
        hostport = hostport.substr(0, colon);
    }
    if (hostport.empty()) return bad("hôte absent");
    dsn.host = std::string(hostport);

    while (path.ends_with('/')) path.remove_suffix(1);
    // For "/a/42/" the loop leaves "/a/42", so the project is "42" and the path "/a".
    std::size_t last = path.rfind('/');
    if (last == std::string_view::npos || !all_digits(path.substr(last + 1))) return bad("projet absent");
    dsn.project_id = std::string(path.substr(last + 1));
    dsn.path = std::string(path.substr(0, last));
    return dsn;
}

}  // namespace velta::diagnostics
