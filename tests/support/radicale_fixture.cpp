/*
 * Runs a Radicale server as a child process for the tests and speaks to it over plain HTTP. The
 * first call of shared() writes the users file and a config, then starts the server on a free port
 * and waits until it accepts connections. new_user() appends to that same users file, and the book
 * and card methods all go through request(), which reduces an exchange to its status code. The
 * destructor stops the server before it deletes the folder.
 */
#include "support/radicale_fixture.h"
#include "support/patience.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace velta::test {

namespace {

// Held by new_user() over both the counter and the append to the users file, so that parallel
// callers get distinct names and whole lines.
std::mutex g_users_mu;

// A completed connect shows that something is listening on the loopback port; the connection is
// closed at once without sending anything.
bool port_open(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// libcurl takes any return other than the number of bytes offered as a write error, so the full
// size is reported. Without a callback the response body would go to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

RadicalePeer& RadicalePeer::shared() {
    // The static's initialiser runs once even when threads race for it. If it throws, the static
    // stays uninitialised and the next call tries the whole start again.
    static std::unique_ptr<RadicalePeer> peer = [] {
        std::unique_ptr<RadicalePeer> p(new RadicalePeer());
        p->dir_ = corvane_test::make_peer_dir("radicale");
        const std::string program = corvane_test::find_program("radicale").value_or("");
        if (program.empty()) throw std::runtime_error("radicale is not installed (tools/setup.sh)");
        std::filesystem::create_directories(p->dir_ + "/collections");
        // Creates the empty users file that the config names, so it exists before the server
        // starts and before the first new_user().
        std::ofstream(p->dir_ + "/users").flush();
        // A few tries: another process may take the free port before Radicale binds it.
        for (int attempt = 0; attempt < 5 && !p->process_; ++attempt) {
            // Each attempt takes a new port and rewrites the config from the start, since opening
            // the stream truncates the old file.
            p->port_ = corvane_test::free_loopback_port();
            std::ofstream config(p->dir_ + "/config");
            config << "[server]\nhosts = 127.0.0.1:" << p->port_ << "\n"
                   << "[auth]\ntype = htpasswd\nhtpasswd_filename = " << p->dir_ << "/users\n"
                   << "htpasswd_encryption = plain\ndelay = 0\n"
                   << "[rights]\ntype = owner_only\n"
                   << "[storage]\nfilesystem_folder = " << p->dir_ << "/collections\n"
                   << "[web]\ntype = none\n"
                   << "[logging]\nlevel = warning\n";
            // Closing flushes the config to disk before the child process reads it.
            config.close();
            auto child = corvane_test::ChildProcess::spawn({program, "--config", p->dir_ + "/config"}, {},
                                                           p->dir_ + "/radicale.log");
            if (!child) continue;
            const int port = p->port_;
            if (corvane_test::wait_until([port] { return port_open(port); }, velta::test::kPatience)) {
                // Setting process_ is also what ends the loop; a child that never opened its port
                // is stopped instead, and the next attempt begins.
                p->process_ = std::make_unique<corvane_test::ChildProcess>(std::move(*child));
            } else {
                child->stop();
            }
        }
        if (!p->process_) throw std::runtime_error("radicale did not start; see " + p->dir_ + "/radicale.log");
        return p;
    }();
    return *peer;
}

RadicalePeer::~RadicalePeer() {
    // process_ is null when the start failed. A running server must end first, because its
    // collections, users file and log are in the folder removed next.
    if (process_) process_->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string RadicalePeer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

RadicaleUser RadicalePeer::new_user(const std::string& prefix) {
    std::lock_guard lock(g_users_mu);
    // Braced initialisers are evaluated left to right, so the password sees the counter already
    // raised: the first user with prefix "user" is user1 with password pw-user1-secret.
    RadicaleUser u{prefix + std::to_string(++users_), "pw-" + prefix + std::to_string(users_) + "-secret"};
    // The temporary stream is flushed and closed at the end of this statement, so the line is in
    // the file before the caller gets the user.
    std::ofstream(dir_ + "/users", std::ios::app) << u.name << ":" << u.password << "\n";
    return u;
}

long RadicalePeer::request(const RadicaleUser& u, const std::string& method, const std::string& path,
                           const std::string& body, const std::string& content_type) {
    CURL* easy = curl_easy_init();
    if (!easy) return 0;
    const std::string url = base_url() + path;
    const std::string userpwd = u.name + ":" + u.password;
    curl_slist* headers = nullptr;
    if (!content_type.empty()) headers = curl_slist_append(headers, ("Content-Type: " + content_type).c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(easy, CURLOPT_USERPWD, userpwd.c_str());
    // Bypasses any proxy named in the environment, which could not reach this machine's loopback
    // server.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (!body.empty()) {
        // libcurl does not copy POSTFIELDS, so body has to live until the transfer is over. The
        // explicit size keeps it from measuring the text with strlen; the method stays the one set
        // by CUSTOMREQUEST.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    }
    long status = 0;
    // status keeps its 0 when the transfer fails, which tells "no answer" from any HTTP status.
    if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The header list is still in use during the transfer, so it is freed only now; a null list is
    // accepted.
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return status;
}

long RadicalePeer::make_book(const RadicaleUser& u, const std::string& path,
                             const std::optional<std::string>& displayname) {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:mkcol xmlns:D=\"DAV:\" "
        "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop><D:resourcetype><D:collection/>"
        "<C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>";
    long made = request(u, "MKCOL", path, body, "application/xml; charset=utf-8");
    // Integer division keeps the status class: 201 gives 2 and goes on to the name, while 405
    // gives 4 and is returned as it is.
    if (made / 100 != 2 || !displayname) return made;
    // The name is inserted unchanged, so characters such as & and < must already be escaped by the
    // caller.
    std::string patch = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set>"
                        "<D:prop><D:displayname>" + *displayname +
                        "</D:displayname></D:prop></D:set></D:propertyupdate>";
    long patched = request(u, "PROPPATCH", path, patch, "application/xml; charset=utf-8");
    // Success reports the status of the MKCOL, such as 201, and not the PROPPATCH's 207; a failed
    // PROPPATCH reports its own.
    return patched / 100 == 2 ? made : patched;
}

long RadicalePeer::put_vcard(const RadicaleUser& u, const std::string& path, const std::string& vcard) {
    return request(u, "PUT", path, vcard, "text/vcard; charset=utf-8");
}

long RadicalePeer::remove(const RadicaleUser& u, const std::string& path) { return request(u, "DELETE", path, {}, {}); }

}  // namespace velta::test
