/*
 * Classifies the running installation and orders its version against a release. An AppImage is
 * told by its environment; otherwise dpkg-query is asked which package owns the running
 * executable, and that answer, found or not, is kept in the memo shared by copies of the tools.
 * Versions are read strictly as semver, and an installed version that is not plain semver is read
 * as a Debian one and compared by dpkg's rules. A probe or parse that fails gives none or false
 * rather than an error.
 */
#include "updates/install_kind.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/unicode_trim.h"
#include "updates/child_run.h"
#include "text/utf8_lossy.h"

namespace velta::updates {

namespace {

constexpr std::string_view kDeleted = " (deleted)";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Semantic Versioning 2.0.0.
struct SemVer {
    // A parsed version; `pre` empty means a full release, and identifiers() guarantees that no
    // entry in it is an empty string.
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
    std::string build;
};

// True only for a non-empty run of ASCII digits, so callers can rule out signs, blanks and empty
// parts before converting.
bool numeric(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// Refuses leading zeros, as semver does ("0" reads, "01" does not). The limit of 19 digits keeps
// std::stoull from throwing: the largest such number, 9999999999999999999, still fits in 64 bits.
// `out` is untouched on failure.
bool read_number(std::string_view s, std::uint64_t& out) {
    if (!numeric(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return false;
    out = std::stoull(std::string(s));
    return true;
}

// Splits a dotted list and checks each identifier, so "beta.1" gives "beta" and "1". An empty
// piece fails, which rejects "", "a..b" and a trailing dot. Leading zeros are refused only in
// all-digit identifiers and only when the caller says so: build metadata may hold "001", a
// pre-release may not.
bool identifiers(std::string_view s, std::vector<std::string>& out, bool leading_zeros_ok) {
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        const auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return false;
        for (char c : id)
            if (!(is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
        if (!leading_zeros_ok && numeric(id) && id.size() > 1 && id[0] == '0') return false;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::optional<SemVer> parse_semver(std::string_view s) {
    SemVer v;
    // The build part is cut off first because it may itself contain hyphens: in "1.0.0+a-b" the
    // hyphen must not start a pre-release.
    if (const auto plus = s.find('+'); plus != std::string_view::npos) {
        std::vector<std::string> ids;
        if (!identifiers(s.substr(plus + 1), ids, true)) return std::nullopt;
        v.build = std::string(s.substr(plus + 1));
        s = s.substr(0, plus);
    }
    // The first hyphen ends the core version; later ones belong to the pre-release, as in
    // "1.0.0-x-y".
    if (const auto dash = s.find('-'); dash != std::string_view::npos) {
        if (!identifiers(s.substr(dash + 1), v.pre, false)) return std::nullopt;
        s = s.substr(0, dash);
    }
    const auto d1 = s.find('.');
    if (d1 == std::string_view::npos) return std::nullopt;
    const auto d2 = s.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    if (!read_number(s.substr(0, d1), v.major) || !read_number(s.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !read_number(s.substr(d2 + 1), v.patch))
        return std::nullopt;
    return v;
}

// Numeric identifiers sort below the others. Two numeric ones have no leading zeros, so the longer
// is the larger: "9" comes before "10" by length alone, and no conversion can overflow however
// long they are.
int compare_ids(const std::string& a, const std::string& b) {
    const bool na = numeric(a), nb = numeric(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (na != nb) return na ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Negative, zero or positive as `a` is earlier, equal or later. A version without a pre-release
// comes after one that has it: 1.0.0 beats 1.0.0-beta.
int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (int c = compare_ids(a.pre[i], b.pre[i])) return c;
    // With all shared identifiers equal, the longer list is later: "beta" comes before "beta.1".
    // When the lists are equal too, the build text decides by byte order, so versions differing
    // only in build do not compare as equal.
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    const int c = a.build.compare(b.build);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Debian's character order: "~" before everything, even the end; letters
// before the other characters.
int deb_order(char c) {
    // A digit weighs the same as the end of the string, so a non-digit run that stops early sorts
    // before one that goes on with a letter, but after one that goes on with "~".
    if (is_digit(c)) return 0;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return c;
    if (c == '~') return -1;
    // The offset lifts the other characters above the letters: "." becomes 302, while "z" is 122.
    if (c) return c + 256;
    return 0;
}

// dpkg's comparison of two upstream (or revision) parts.
int deb_compare_part(std::string_view a, std::string_view b) {
    // Alternates between a run of non-digits, compared by deb_order, and a run of digits, compared
    // by value. For "0.2.3~beta.1" against "0.2.3" the "~" gives -1 against 0 for the end, so the
    // pre-release is earlier.
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        int first_diff = 0;
        while ((i < a.size() && !is_digit(a[i])) || (j < b.size() && !is_digit(b[j]))) {
            const int ac = i < a.size() ? deb_order(a[i]) : 0;
            const int bc = j < b.size() ? deb_order(b[j]) : 0;
            if (ac != bc) return ac < bc ? -1 : 1;
            ++i;
            ++j;
        }
        while (i < a.size() && a[i] == '0') ++i;
        while (j < b.size() && b[j] == '0') ++j;
        // Leading zeros are already skipped, so the run with digits left over is the larger
        // number, and the first differing digit matters only for equal lengths. For "10" against
        // "9" the first difference is negative, yet the remaining "0" makes the first one larger.
        while (i < a.size() && is_digit(a[i]) && j < b.size() && is_digit(b[j])) {
            if (!first_diff) first_diff = a[i] - b[j];
            ++i;
            ++j;
        }
        if (i < a.size() && is_digit(a[i])) return 1;
        if (j < b.size() && is_digit(b[j])) return -1;
        if (first_diff) return first_diff < 0 ? -1 : 1;
    }
    return 0;
}

// The epoch and upstream part of a Debian version; the revision is dropped while parsing.
struct DebVersion {
    std::uint64_t epoch = 0;
    std::string upstream;
};

// Only a full three-part upstream version counts, as for the release versions.
std::optional<DebVersion> parse_deb(std::string_view s) {
    DebVersion v;
    if (const auto colon = s.find(':'); colon != std::string_view::npos) {
        const auto epoch = s.substr(0, colon);
        // At most nine digits, so the conversion cannot overflow.
        if (!numeric(epoch) || epoch.size() > 9) return std::nullopt;
        v.epoch = std::stoull(std::string(epoch));
        s = s.substr(colon + 1);
    }
    // The last hyphen starts the revision, so "0.2.3-1" leaves "0.2.3". A hyphen with nothing
    // after it is refused.
    if (const auto dash = s.rfind('-'); dash != std::string_view::npos) {
        if (dash + 1 == s.size()) return std::nullopt;
        s = s.substr(0, dash);  // the revision: packaging of the same upstream release
    }
    std::size_t p = 0;
    // Requires three dotted numbers at the start. What follows the third is kept unchecked, so
    // "0.2.3~beta.1" passes whole into `upstream`.
    for (int part = 0; part < 3; ++part) {
        const std::size_t start = p;
        while (p < s.size() && is_digit(s[p])) ++p;
        if (p == start) return std::nullopt;
        if (part < 2) {
            if (p >= s.size() || s[p] != '.') return std::nullopt;
            ++p;
        }
    }
    v.upstream = std::string(s);
    return v;
}

// Removes a single leading "v": "v0.2.3" and "0.2.3" then parse alike.
std::string_view drop_v(std::string_view s) {
    if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    return s;
}

}  // namespace

bool running_as_appimage() { return std::getenv("APPIMAGE") != nullptr; }

// Reads lines such as "name:amd64: /usr/bin/x". The last ": " separates the path, so the colon
// before the architecture stays in the name. Since a search can match more paths than the one
// asked for, only an exact path counts; lines about diversions are skipped, and of several owners
// joined by ", " the first is taken.
std::optional<std::string> package_from_dpkg_search(std::string_view output, std::string_view executable) {
    if (!mail::is_valid_utf8_text(executable)) return std::nullopt;
    std::size_t start = 0;
    while (start <= output.size()) {
        auto end = output.find('\n', start);
        auto line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const auto sep = line.rfind(": "); sep != std::string_view::npos) {
            const auto before = line.substr(0, sep);
            if (trim_unicode_whitespace(line.substr(sep + 2)) == executable && !before.starts_with("diversion by")) {
                const auto name = trim_unicode_whitespace(before.substr(0, before.find(", ")));
                if (!name.empty()) return std::string(name);
            }
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<DebPackage> find_deb_package(const SystemTools& tools, std::string executable) {
    if (running_as_appimage()) return std::nullopt;
    // The mark is no part of the path dpkg knows, so a search with it left on would match nothing.
    if (mail::is_valid_utf8_text(executable) && executable.size() >= kDeleted.size() &&
        std::string_view(executable).ends_with(kDeleted))
        executable.resize(executable.size() - kDeleted.size());
    const auto search = run_child({tools.dpkg_query, "-S", executable}, std::nullopt, ChildOutput::captured);
    // dpkg-query exits with a failure when no package owns the path, so a program installed
    // another way ends here.
    if (exit_code(search) != 0) return std::nullopt;
    auto name = package_from_dpkg_search(mail::utf8_lossy(search.output), executable);
    if (!name) return std::nullopt;
    const auto version = run_child({tools.dpkg_query, "-W", "-f=${Version}", *name}, std::nullopt, ChildOutput::captured);
    if (exit_code(version) != 0) return std::nullopt;
    const std::string decoded = mail::utf8_lossy(version.output);
    const auto text = trim_unicode_whitespace(decoded);
    if (text.empty()) return std::nullopt;
    return DebPackage{std::move(*name), std::string(text)};
}

// A file named in the tools takes precedence and is returned as it is; otherwise the kernel's link
// is read, and none is returned if that fails.
std::optional<std::filesystem::path> running_executable(const SystemTools& tools) {
    if (tools.executable) return tools.executable;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // A replaced executable reads as "… (deleted)": its path is the new one.
    std::string text = exe.string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (text.size() > kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        text.resize(text.size() - kDeleted.size());
    return std::filesystem::path(text);
}

// False when either version does not parse, so an unreadable version never counts as an update.
bool semver_newer(std::string_view offered, std::string_view current) {
    const auto a = parse_semver(drop_v(offered));
    const auto b = parse_semver(drop_v(current));
    return a && b && compare_semver(*a, *b) > 0;
}

namespace {

std::optional<std::string> probe_deb_package(const SystemTools& tools) {
    auto exe = running_executable(tools);
    if (!exe) return std::nullopt;
    auto found = find_deb_package(tools, exe->string());
    if (!found) return std::nullopt;
    return std::move(found->name);
}

}  // namespace

// The memo has two levels: the outer optional tells whether the probe has run, the inner one
// whether it found a package. A negative answer is therefore kept as well and not asked again.
std::optional<std::string> running_deb_package(const SystemTools& tools) {
    // Only the dpkg-query answer is kept; an AppImage is told by its environment.
    if (running_as_appimage()) return std::nullopt;
    if (!tools.memo) return probe_deb_package(tools);
    {
        std::lock_guard guard(tools.memo->lock);
        if (tools.memo->package) return *tools.memo->package;
    }
    // Asked without the lock, which the window's thread may take: two first
    // callers may both ask, and get the same answer.
    auto probed = probe_deb_package(tools);
    std::lock_guard guard(tools.memo->lock);
    // Another caller may have stored its answer meanwhile; the first one stays, and both return
    // the stored value under the lock.
    if (!tools.memo->package) tools.memo->package = std::move(probed);
    return *tools.memo->package;
}

// "autre" also covers a dpkg-query that is missing or failing. The AppImage test comes first and
// spares the child processes.
std::string install_kind(const SystemTools& tools) {
    if (running_as_appimage()) return "appimage";
    if (running_deb_package(tools)) return "deb";
    return "autre";
}

// True when the installed version already covers the offer. An unreadable version on either side
// gives false.
bool deb_version_at_least(std::string_view installed, std::string_view offered) {
    installed = drop_v(installed);
    const auto offer = parse_semver(drop_v(offered));
    if (!offer) return false;
    // A hyphen followed by a digit is a Debian revision ("0.2.3-1"), not a
    // pre-release; a semver pre-release starts with a letter ("0.2.3-beta.1").
    const auto as_semver = parse_semver(installed);
    // The pre-release's first character can be read without a check because identifiers() lets no
    // empty one through.
    if (as_semver && (as_semver->pre.empty() || !is_digit(as_semver->pre.front().front())))
        return compare_semver(*as_semver, *offer) >= 0;
    const auto deb = parse_deb(installed);
    if (!deb) return false;
    // The offer carries no epoch and so counts as epoch 0; in Debian's order a higher epoch wins
    // whatever the rest says.
    if (deb->epoch != 0) return true;
    // The offered release in Debian's spelling: a pre-release sorts before
    // its release through "~".
    std::string offered_deb = std::to_string(offer->major) + "." + std::to_string(offer->minor) + "." +
                              std::to_string(offer->patch);
    if (!offer->pre.empty()) {
        offered_deb += "~";
        for (std::size_t i = 0; i < offer->pre.size(); ++i) offered_deb += (i ? "." : "") + offer->pre[i];
    }
    // For an offer of 0.2.3-beta.1 the text is "0.2.3~beta.1". An installed "0.2.3~beta.1-1" has
    // lost its revision and compares equal, hence true; against an offer of 0.2.3 it sorts
    // earlier, hence false.
    return deb_compare_part(deb->upstream, offered_deb) >= 0;
}

std::vector<std::string> pkexec_apt_install_args(std::string_view package_file) {
    std::string path(package_file);
    // apt-get takes an argument for a local file only if it contains a slash; a bare file name
    // would be looked up as a package name.
    if (!std::filesystem::path(path).is_absolute()) path = "./" + path;
    return {"pkexec", "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", std::move(path)};
}

}  // namespace velta::updates
