#pragma once
// The system browser as a sign-in sees it: handed the URL, it goes on by
// itself. It asks the authorization endpoint, then follows the redirect to
// the loopback listener and keeps the page it got.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "http/http_client.h"

namespace velta::test {

using namespace std::chrono_literals;

class BrowserPlay : public std::enable_shared_from_this<BrowserPlay> {
public:
    BrowserPlay(http::Environment env, Executor ex) : env_(std::move(env)), ex_(std::move(ex)) {}

    bool abandon = false;                   // the user closes the page
    std::function<void(const std::string& location)> before_redirect;  // on the browser's own task

    std::function<Task<Result<>>(std::string url)> opener() {
        std::weak_ptr<BrowserPlay> weak = weak_from_this();
        return [weak](std::string url) -> Task<Result<>> {
            auto self = weak.lock();
            if (!self) co_return AppError::message("no browser");
            {
                std::lock_guard lock(self->mu_);
                self->urls_.push_back(url);
            }
            if (!self->abandon) asio::co_spawn(self->ex_, self->play(url), asio::detached);
            co_return Unit{};
        };
    }

    std::size_t page_count() const {
        std::lock_guard lock(mu_);
        return pages_.size();
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(mu_);
        return urls_;
    }
    // The loopback redirect's status and page, once the browser got them.
    std::pair<long, std::string> wait_for_page(std::size_t nth = 1) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 30s, [&] { return pages_.size() >= nth; });
        return pages_.size() >= nth ? pages_[nth - 1] : std::pair<long, std::string>{0, "no page"};
    }

private:
    Task<void> play(std::string url) {
        auto self = shared_from_this();
        http::Client client(env_, {.timeout = 20s});
        auto asking = client.send({.url = url});
        auto consent = co_await std::move(asking);
        auto* r = std::get_if<http::Response>(&consent);
        std::optional<std::string> location = r ? r->header("Location") : std::nullopt;
        if (!location) {
            record(0, r ? "no redirect: " + std::to_string(r->status) : std::get<http::HttpError>(consent).text);
            co_return;
        }
        if (before_redirect) before_redirect(*location);
        auto following = client.send({.url = *location});
        auto back = co_await std::move(following);
        if (auto* page = std::get_if<http::Response>(&back)) record(page->status, page->body);
        else record(0, std::get<http::HttpError>(back).text);
    }
    void record(long status, std::string body) {
        std::lock_guard lock(mu_);
        pages_.emplace_back(status, std::move(body));
        cv_.notify_all();
    }

    http::Environment env_;
    Executor ex_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> urls_;
    std::vector<std::pair<long, std::string>> pages_;
};

}  // namespace velta::test
