#pragma once
// The secret one mail session signs in with: the stored password (LOGIN and
// password authentication) or an OAuth access token (XOAUTH2 with the
// account's address). Borrowed for the sign-in, never stored, logged or put
// into an error text; wiped when it goes.

#include <openssl/crypto.h>

#include <string>
#include <utility>

namespace velta {

class LoginSecret {
public:
    enum class Kind { Password, AccessToken };

    static LoginSecret password(std::string text) { return {Kind::Password, std::move(text)}; }
    static LoginSecret access_token(std::string text) { return {Kind::AccessToken, std::move(text)}; }

    LoginSecret(const LoginSecret&) = delete;
    LoginSecret& operator=(const LoginSecret&) = delete;
    LoginSecret(LoginSecret&& o) noexcept : kind_(o.kind_), text_(std::move(o.text_)) { o.wipe(); }
    LoginSecret& operator=(LoginSecret&& o) noexcept {
        if (this != &o) {
            wipe();
            kind_ = o.kind_;
            text_ = std::move(o.text_);
            o.wipe();
        }
        return *this;
    }
    ~LoginSecret() { wipe(); }

    Kind kind() const { return kind_; }
    bool is_password() const { return kind_ == Kind::Password; }
    bool is_access_token() const { return kind_ == Kind::AccessToken; }
    // The secret's text, for the sign-in line only.
    const std::string& text() const { return text_; }

private:
    LoginSecret(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    void wipe() {
        if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
        text_.clear();
    }

    Kind kind_;
    std::string text_;
};

}  // namespace velta
