#pragma once
// A real Radicale CardDAV server on 127.0.0.1 with its collections in a
// temporary folder and an htpasswd file (plain) of test users. shared()
// starts one per test binary, stopped at exit. Books are made and filled
// over HTTP (MKCOL, PUT, DELETE) with our own plain libcurl calls, never
// through the client under test.

#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace velta::test {

struct RadicaleUser {
    std::string name;
    std::string password;
};

class RadicalePeer {
public:
    static RadicalePeer& shared();
    ~RadicalePeer();
    RadicalePeer(const RadicalePeer&) = delete;
    RadicalePeer& operator=(const RadicalePeer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    // A new user, known to the server at once.
    RadicaleUser new_user(const std::string& prefix = "user");

    // Each answers the HTTP status (0 when no answer came). Paths begin with "/".
    long make_book(const RadicaleUser& u, const std::string& path, const std::optional<std::string>& displayname);
    long put_vcard(const RadicaleUser& u, const std::string& path, const std::string& vcard);
    long remove(const RadicaleUser& u, const std::string& path);

private:
    RadicalePeer() = default;
    long request(const RadicaleUser& u, const std::string& method, const std::string& path, const std::string& body,
                 const std::string& content_type);

    std::string dir_;
    int port_ = 0;
    int users_ = 0;
    std::unique_ptr<corvane_test::ChildProcess> process_;
};

}  // namespace velta::test
