#pragma once
// A token introspection endpoint on 127.0.0.1 for the mail server's oauth2
// sign-in: POST with "token=..." answers {"active":true,"username":...,
// "email":...} (the same user under both names) for
// a token handed out by grant(), {"active":false} for any other. Runs on its
// own thread until destroyed.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace velta::test {

class FakeOAuthIssuer {
public:
    FakeOAuthIssuer();
    ~FakeOAuthIssuer();
    FakeOAuthIssuer(const FakeOAuthIssuer&) = delete;
    FakeOAuthIssuer& operator=(const FakeOAuthIssuer&) = delete;

    std::string url() const;
    // A fresh token that signs `username` in.
    std::string grant(const std::string& username);
    void revoke(const std::string& token);
    std::size_t requests() const { return requests_.load(); }

private:
    void run();
    void serve(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> requests_{0};
    mutable std::mutex mu_;
    std::map<std::string, std::string> tokens_;
    std::size_t next_ = 1;
    std::thread thread_;
};

}  // namespace velta::test
