#pragma once
// A password held by a command: overwritten with zeros when it goes.

#include <openssl/crypto.h>

#include <string>
#include <string_view>
#include <utility>

namespace velta::commands {

class SecretText {
public:
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& o) noexcept : text_(o.text_) { o.wipe(); }
    SecretText& operator=(SecretText&&) = delete;
    ~SecretText() { wipe(); }
    std::string_view view() const { return text_; }

private:
    void wipe() {
        if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
        text_.clear();
    }
    std::string text_;
};

}  // namespace velta::commands
