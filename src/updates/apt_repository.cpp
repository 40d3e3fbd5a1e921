/*
 * Finds out whether the APT repository is set up on this machine and, on request, adds it through
 * a shell script run with root rights. The status combines the update channel, the installed
 * package, the APT source files and a refusal marker in the plugin's data directory. Enabling
 * downloads the repository key, checks it, builds the script, runs it through pkexec and then
 * reads the status again. File access and child processes in that path go through run_blocking, so
 * the coroutine waits without holding its thread.
 */
#include "updates/apt_repository.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>

#include "core/base64.h"
#include "core/runtime.h"
#include "core/thread_marks.h"
#include "json/writer.h"
#include "text/utf8_lossy.h"
#include "updates/child_run.h"
#include "updates/install_kind.h"
#include "updates/openpgp_key_check.h"
#include "core/runtime.h"
#include "updates/unlock.h"

namespace velta::updates {

namespace fs = std::filesystem;

namespace {

std::string_view apt_trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n' ||
                          s.front() == '\f' || s.front() == '\v'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                          s.back() == '\f' || s.back() == '\v'))
        s.remove_suffix(1);
    return s;
}

// A file that cannot be read and one that is not valid UTF-8 look the same to the callers, which
// treat both as absent.
std::optional<std::string> read_utf8(const fs::path& p) {
    auto text = read_whole_file(p);
    if (!text) return std::nullopt;
    if (!mail::is_valid_utf8_text(*text)) return std::nullopt;
    return text;
}

// Calls f for each line without its line ending until f returns false. Empty text gives one empty
// line, and text ending in a newline gives an empty last line.
template <class F>
void each_line(std::string_view text, F f) {
    while (true) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!f(line)) return;
        if (nl == std::string_view::npos) return;
        text.remove_prefix(nl + 1);
    }
}

bool apt_space(char c) { return c == ' ' || c == '\t'; }

// Looks for the needle as a whole blank-separated word, allowing extra slashes at its end. With
// the needle "h/apt", the line "deb h/apt/ beta main" matches but "deb h/apt2 beta main" does not.
// The needle must not be empty and must come without trailing slashes.
bool line_names_repository(std::string_view line, std::string_view needle) {
    // A hit inside a longer word does not end the search, because the real word may follow later
    // on the same line.
    for (std::size_t at = line.find(needle); at != std::string_view::npos; at = line.find(needle, at + 1)) {
        const bool starts = at == 0 || apt_space(line[at - 1]);
        std::size_t end = at + needle.size();
        while (end < line.size() && line[end] == '/') ++end;
        const bool ends = end == line.size() || apt_space(line[end]);
        if (starts && ends) return true;
    }
    return false;
}

// Quotes, blanks, "$", backslashes and line breaks are all outside this set, so an accepted value
// can neither end the script's quoting nor be expanded by the shell.
bool allowed_script_byte(unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

void append_optional(std::string& out, const std::optional<std::string>& v) {
    if (v) json::append_quoted(out, *v);
    else out += "null";
}

PluginError apt_error(std::string t) { return PluginError::apt_repository(std::move(t)); }

}  // namespace

// Every key is written each time; a suite that is not known appears as null rather than being left
// out.
std::string apt_status_json(const AptStatus& s) {
    std::string out = "{\"applicable\":";
    out += s.applicable ? "true" : "false";
    out += ",\"configured\":";
    out += s.configured ? "true" : "false";
    out += ",\"dismissed\":";
    out += s.dismissed ? "true" : "false";
    out += ",\"suite\":";
    append_optional(out, s.suite);
    out += ",\"configuredSuite\":";
    append_optional(out, s.configured_suite);
    out += ",\"repository\":";
    json::append_quoted(out, s.repository);
    out += "}";
    return out;
}

// The current channel wins if it is itself a public suite; otherwise the fallback is tried. A
// current channel "nightly" with the fallback "beta" gives "beta", and with a fallback that is
// neither name gives none.
std::optional<std::string> public_suite_for_channel(std::string_view current, std::string_view fallback) {
    if (current == "beta" || current == "stable") return std::string(current);
    if (fallback == "stable" || fallback == "beta") return std::string(fallback);
    return std::nullopt;
}

// Only the origin of the first endpoint is used, so any path in it is dropped before "/apt" is
// added.
PluginResult<std::string> apt_repository_url(const Zav& zav) {
    const auto endpoints = current_endpoints(zav.files, zav.config);
    if (endpoints.empty()) return PluginError::invalid_endpoint("");
    auto origin = endpoint_origin(endpoints.front());
    if (!origin) return origin.error();
    return origin.value() + "/apt";
}

bool repository_in_apt_sources(const fs::path& apt_dir, std::string_view repository) {
    std::error_code ec;
    // Either of these two files settles the question without being read. symlink_status does not
    // follow links, so even a dangling link counts as present.
    if (fs::exists(fs::symlink_status(apt_dir / "sources.list.d" / "tarnwick.sources", ec))) return true;
    if (fs::exists(fs::symlink_status(apt_dir / "sources.list.d" / "tarnwick.list", ec))) return true;
    std::string_view needle = repository;
    while (!needle.empty() && needle.back() == '/') needle.remove_suffix(1);
    // An empty needle would be found in almost any line, so the search ends here.
    if (needle.empty()) return false;
    std::vector<fs::path> candidates{apt_dir / "sources.list"};
    // If the directory is missing or cannot be listed, ec ends the loop and the files gathered so
    // far are still searched.
    for (fs::directory_iterator it(apt_dir / "sources.list.d", ec), end; !ec && it != end; it.increment(ec))
        candidates.push_back(it->path());
    for (const auto& file : candidates) {
        auto text = read_utf8(file);
        if (!text) continue;
        bool found = false;
        each_line(*text, [&](std::string_view line) {
            line = apt_trim(line);
            // Lines commented out with "#" do not count, even when they name the repository.
            if (!line.starts_with('#') && line_names_repository(line, needle)) found = true;
            return !found;
        });
        if (found) return true;
    }
    return false;
}

// Gives the package and suite of a source file that carries the marker. The marker must be on the
// very first line, with the package name after it; the suite comes from the first "Suites:" line.
// Either one missing gives none, so a source written by hand is not reported.
std::optional<std::pair<std::string, std::string>> read_marked_apt_source(const fs::path& apt_dir) {
    auto text = read_utf8(apt_dir / "sources.list.d" / "tarnwick.sources");
    if (!text) return std::nullopt;
    std::optional<std::string> package, suite;
    bool first = true;
    each_line(*text, [&](std::string_view line) {
        if (first) {
            first = false;
            if (!line.starts_with(kAptMarkerPrefix)) return false;
            package = std::string(apt_trim(line.substr(kAptMarkerPrefix.size())));
            return true;
        }
        if (line.starts_with("Suites:")) {
            // 7 is the length of "Suites:".
            suite = std::string(apt_trim(line.substr(7)));
            return false;
        }
        return true;
    });
    if (!package || !suite) return std::nullopt;
    return std::make_pair(std::move(*package), std::move(*suite));
}

// Reads files and looks up the installed package, so asynchronous callers should run it on the
// blocking pool as apt_enable does. An endpoint or data directory that cannot be determined fails
// the whole call.
PluginResult<AptStatus> read_apt_status(const Zav& zav) {
    AptStatus s;
    s.suite = public_suite_for_channel(current_channel(zav.files, zav.config), zav.config.fallback_channel);
    auto repo = apt_repository_url(zav);
    if (!repo) return repo.error();
    s.repository = std::move(repo).value();
    // The offer applies only if there is a public suite and the program runs from a .deb package.
    s.applicable = s.suite && running_deb_package(zav.tools).has_value();
    s.configured = repository_in_apt_sources(zav.apt_dir, s.repository);
    auto dir = plugin_data_dir(zav.files);
    if (!dir) return dir.error();
    std::error_code ec;
    s.dismissed = fs::exists(fs::symlink_status(dir.value() / kAptRefusalFile, ec));
    if (auto marked = read_marked_apt_source(zav.apt_dir)) {
        auto package = running_deb_package(zav.tools);
        // The suite is reported only when the source was added by the package now running; another
        // package's marker leaves configured_suite empty.
        if (package && *package == marked->first) s.configured_suite = marked->second;
    }
    return s;
}

// Quotes a rejected value so that control characters are visible in the error message. Bytes from
// 0x80 up are copied unchanged, which keeps UTF-8 characters whole.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\': out += "\\\\"; ++i; continue;
            case '"': out += "\\\""; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case 0: out += "\\0"; ++i; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
            ++i;
            continue;
        }
        out += static_cast<char>(c);
        ++i;
    }
    return out + "\"";
}

// Index 0 holds the script and index 1 the reason for refusing. Both alternatives are std::string,
// so they have to be built and read by index, never by type.
std::variant<std::string, std::string> build_apt_setup_script(std::string_view package, std::string_view repository,
                                                              std::string_view suite, std::string_view key) {
    const std::pair<std::string_view, std::string_view> checks[] = {
        {"paquet", package}, {"URL du dépôt", repository}, {"suite", suite}};
    // Each value is checked before any text is built, because all three are pasted into shell code
    // that runs as root.
    for (const auto& [label, value] : checks)
        for (unsigned char c : value)
            if (!allowed_script_byte(c))
                return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                              std::string(label) + " " + debug_quoted(value));
    if (key.empty()) return std::variant<std::string, std::string>(std::in_place_index<1>, "clé du dépôt vide");
    // The key is binary; base64 makes it plain text whose alphabet has no single quote, so it fits
    // between the quotes of the printf line.
    const std::string key_b64 = base64_encode({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Généré par ZAV : ajoute le dépôt APT Tarnwick pour que `apt upgrade` mette\n";
    s += fmt::format("# {} à jour. Ne modifie jamais une source configurée à la main.\n", package);
    s += "set -e\n";
    s += "SOURCES=/etc/apt/sources.list.d/tarnwick.sources\n";
    s += "KEYRING=/usr/share/keyrings/tarnwick.gpg\n";
    s += fmt::format("MARK='# zav: ajouté par le paquet {}'\n", package);
    // Does nothing unless the first argument is "configure", which apt_enable passes on the
    // command line.
    s += "[ \"$1\" = configure ] || exit 0\n";
    s += "[ -e /etc/apt/sources.list.d/tarnwick.list ] && exit 0\n";
    s += "if [ -e \"$SOURCES\" ]; then\n";
    s += "  # Source d'une autre origine (à la main, autre app) : on n'y touche pas.\n";
    // The whole first line must equal the marker, package name included. A source written by hand
    // or by another package therefore ends the script with success and stays untouched.
    s += "  head -n 1 \"$SOURCES\" | grep -qxF \"$MARK\" || exit 0\n";
    s += "fi\n";
    s += "install -d -m 0755 /usr/share/keyrings\n";
    // Written under a temporary name in the same directory and then renamed, so APT never sees a
    // half-written keyring. The source file below is handled the same way, after the keyring that
    // its Signed-By line names is in place.
    s += fmt::format("printf '%s' '{}' | base64 -d > \"$KEYRING.zav\"\n", key_b64);
    s += "chmod 0644 \"$KEYRING.zav\"\n";
    s += "mv -f \"$KEYRING.zav\" \"$KEYRING\"\n";
    // The here-document's EOF is unquoted, so the shell fills in $MARK and $KEYRING.
    s += "cat > \"$SOURCES.zav\" <<EOF\n";
    s += "$MARK\n";
    s += "Types: deb\n";
    s += fmt::format("URIs: {}\n", repository);
    s += fmt::format("Suites: {}\n", suite);
    s += "Components: main\n";
    s += "Signed-By: $KEYRING\n";
    s += "EOF\n";
    s += "chmod 0644 \"$SOURCES.zav\"\n";
    s += "mv -f \"$SOURCES.zav\" \"$SOURCES\"\n";
    s += "exit 0\n";
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(s));
}

PluginResult<> apt_dismiss(const Zav& zav) {
    refuse_blocking_call("file write (apt_dismiss)");
    auto dir = plugin_data_dir(zav.files);
    if (!dir) return dir.error();
    // The file's existence is the whole message; read_apt_status never looks at its content.
    return write_file_creating_parent(dir.value() / kAptRefusalFile, "");
}

// The work on the blocking pool refers to zav directly, so the caller must keep it alive until the
// task has finished. Each failed step returns at once, and nothing on the system is changed before
// pkexec runs.
Task<PluginResult<AptStatus>> apt_enable(const Zav& zav) {
    auto probing = run_blocking(zav.sign_in.http.blocking, [&zav] { return running_deb_package(zav.tools); });
    auto package = co_await std::move(probing);
    if (!package) co_return apt_error("application non installée depuis un paquet .deb");
    auto suite = public_suite_for_channel(current_channel(zav.files, zav.config), zav.config.fallback_channel);
    if (!suite) co_return apt_error("aucune suite publique pour ce canal");
    auto repo = apt_repository_url(zav);
    if (!repo) co_return repo.error();
    const std::string repository = repo.value();

    http::Client client(zav.sign_in.http, {});
    auto fetching_key = client.send({.url = repository + "/tarnwick.gpg"});
    auto key_reply = co_await std::move(fetching_key);
    if (auto* e = std::get_if<http::HttpError>(&key_reply)) co_return PluginError::network(e->text);
    const auto& key = std::get<http::Response>(key_reply);
    if (key.status < 200 || key.status > 299) co_return apt_error(fmt::format("clé du dépôt : HTTP {}", key.status));
    // This first build uses the key as downloaded and serves to reject bad values or an empty key
    // before gpg is started. Its text is replaced below by a script holding the checked keyring.
    auto script = build_apt_setup_script(*package, repository, *suite, key.body);
    if (script.index() == 1) co_return PluginError::script_value(std::get<1>(script));

    // Root will trust this keyring: OpenPGP public keys and nothing else,
    // as the binary packets APT reads.
    auto checking = [gpg = zav.tools.gpg, body = key.body] { return openpgp_public_keyring(gpg, body); };
    auto reading_key = run_blocking(zav.sign_in.http.blocking, std::move(checking));
    std::variant<std::string, KeyRefusal> keyring = co_await std::move(reading_key);
    if (auto* refusal = std::get_if<KeyRefusal>(&keyring)) co_return apt_error("clé du dépôt : " + refusal->text);
    script = build_apt_setup_script(*package, repository, *suite, std::get<std::string>(keyring));

    // The script reaches the root shell on its standard input: no file
    // that another program could change between writing and running.
    const std::vector<std::string> argv{zav.tools.pkexec, "/bin/sh", "-s", "configure"};
    auto job = [argv, text = std::get<0>(script)] { return run_child(argv, text); };
    auto running = run_blocking(zav.sign_in.http.blocking, std::move(job));
    ChildExit exit = co_await std::move(running);
    // start_errno means the child never started; ENOENT gets its own text, telling the user to add
    // the repository by hand.
    if (exit.start_errno == ENOENT)
        co_return apt_error("pkexec introuvable : ajouter le dépôt à la main (" + repository + "/)");
    if (exit.start_errno) co_return PluginError::local_state(std::strerror(exit.start_errno));
    // The child did start but its end could not be observed, so the message leaves open whether
    // the source was added.
    if (exit.wait_errno)
        co_return apt_error(std::string("ajout à la fin inconnue (") + std::strerror(exit.wait_errno) + ")");
    if (!exit.code) co_return apt_error("ajout échoué (signal " + std::to_string(exit.signal) + ")");
    // pkexec itself exits with 126 when the user dismisses the dialog and 127 when authorisation
    // is not obtained.
    if (*exit.code == 126 || *exit.code == 127) co_return apt_error("autorisation refusée");
    if (*exit.code != 0) co_return apt_error("ajout échoué (exit status: " + std::to_string(*exit.code) + ")");
    // Exit code 0 alone does not prove that anything was written, since the script also ends that
    // way when it leaves an existing source alone. The status is read afresh and must show the
    // repository as configured.
    auto reading = run_blocking(zav.sign_in.http.blocking, [&zav] { return read_apt_status(zav); });
    auto status = co_await std::move(reading);
    if (!status) co_return status.error();
    if (!status.value().configured) co_return apt_error("le dépôt n'apparaît pas dans les sources APT");
    co_return status;
}

}  // namespace velta::updates
