/*
 * Runs one sign-in's wait as several coroutines that share a Wait on a single strand. One accept
 * loop per listener starts a serve for each connection, beside a deadline watcher. The first to
 * call finish stores the outcome and signals `done`, which wakes wait_for_redirect. That then runs
 * conclude on the strand to close everything and take the outcome out.
 */
#include "oauth/redirect_wait.h"

#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <openssl/crypto.h>

#include "core/task_handle.h"
#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "text/utf8_lossy.h"

namespace velta::oauth {

namespace {

using asio::ip::tcp;
using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

constexpr std::string_view k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

AppError accept_failed(const boost::system::error_code& ec) {
    return AppError::message(
        std::string(localized("connexion loopback: ", "loopback connection: ", "Loopback-Verbindung: ")) +
        ec.message());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Everything of one wait, touched only on its strand.
struct Wait {
    // `done` is built from the strand member, so `strand` must stay declared before it. Its
    // capacity of 1 keeps a signal sent before anyone is receiving.
    Wait(asio::strand<Executor> s, Clock& c, Duration limit, std::string state)
        : strand(std::move(s)), clock(c), read_limit(limit), expected_state(std::move(state)), done(strand, 1) {}
    ~Wait() {
        if (!expected_state.empty()) OPENSSL_cleanse(expected_state.data(), expected_state.size());
    }

    // The first outcome wins and later calls do nothing. It is stored before the signal, so the
    // woken waiter finds it there.
    void finish(Result<RedirectParams> r) {
        if (outcome) return;
        outcome.emplace(std::move(r));
        done.try_send(boost::system::error_code{});
    }
    void shutdown() {
        // Set before the closing, so that coroutines resumed by it see that the wait is over and
        // don't report an aborted accept as a failure. A second shutdown is harmless.
        closed = true;
        boost::system::error_code ignored;
        for (auto& a : acceptors) a->close(ignored);
        for (auto& s : open) s->close(ignored);
        open.clear();
        if (deadline_timer) deadline_timer->cancel();
    }

    asio::strand<Executor> strand;
    Clock& clock;
    Duration read_limit;
    std::string expected_state;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::set<std::shared_ptr<tcp::socket>> open;
    std::unique_ptr<Timer> deadline_timer;
    std::optional<Result<RedirectParams>> outcome;
    bool closed = false;
    Done done;
};

// Up to the end of the request line, the peer's end, or the size cap;
// none on a read error.
Task<std::optional<std::string>> read_request_head(std::shared_ptr<tcp::socket> socket) {
    std::string buf(kMaxRequestHead, '\0');
    std::size_t have = 0;
    for (;;) {
        auto [ec, n] = co_await socket->async_read_some(asio::buffer(buf.data() + have, buf.size() - have),
                                                        asio::as_tuple(asio::use_awaitable));
        // Counted before the error checks, so bytes that came before the peer's end are kept.
        have += n;
        if (ec == asio::error::eof) break;
        if (ec) co_return std::nullopt;
        // A full buffer must stop the loop too, since the next read would have no room left.
        if (std::memchr(buf.data(), '\n', have) != nullptr || have == buf.size()) break;
    }
    buf.resize(have);
    co_return buf;
}

// Takes the bytes by value so that they live in the coroutine's frame until the write ends.
Task<void> write_ignoring_errors(std::shared_ptr<tcp::socket> socket, std::string bytes) {
    auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    (void)ec;
    (void)n;
}

Task<void> serve(std::shared_ptr<Wait> w, std::shared_ptr<tcp::socket> socket) {
    auto reading = read_request_head(socket);
    auto head = co_await with_timeout(w->clock, w->read_limit, std::move(reading));
    // The inner optional is empty after a read error. A wait that closed during the read also gets
    // no answer.
    if (!w->closed && head && *head) {
        RedirectParams params = parse_redirect_query(request_target(**head));
        // Other requests, such as a browser asking for /favicon.ico, get the 404 and leave the
        // wait running.
        if (!is_expected_redirect(params, w->expected_state)) {
            auto writing = write_ignoring_errors(socket, std::string(k404));
            co_await std::move(writing);
        } else {
            // The page is written before finish, because finish leads to shutdown, which closes
            // every open socket, this one included.
            auto writing = write_ignoring_errors(socket, redirect_page_answer(params.contains("error")));
            co_await std::move(writing);
            w->finish(std::move(params));
        }
    }
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
    // Shutdown may have cleared the set already; erasing a missing socket does nothing.
    w->open.erase(socket);
}

// The raw pointer stays valid because `w` owns the acceptor, and shutdown closes acceptors without
// removing them.
Task<void> accept_loop(std::shared_ptr<Wait> w, tcp::acceptor* acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        // Checked before `ec`, since closing the acceptor makes a pending accept fail.
        if (w->closed) co_return;
        if (ec) {
            w->finish(accept_failed(ec));
            co_return;
        }
        auto held = std::make_shared<tcp::socket>(std::move(socket));
        // Registered before serve starts, so that a shutdown in between still closes the socket.
        w->open.insert(held);
        spawn_detached_on(w->strand, serve(w, held));
    }
}

Task<void> watch_deadline(std::shared_ptr<Wait> w, SteadyTime deadline) {
    try {
        co_await w->deadline_timer->wait_until(deadline);
    } catch (const boost::system::system_error&) {
        co_return;  // cancelled: the wait ended first
    }
    if (!w->closed) w->finish(sign_in_timed_out());
}

Task<void> start(std::shared_ptr<Wait> w, SteadyTime deadline) {
    // The timer must exist before watch_deadline runs, which uses it unchecked.
    w->deadline_timer = w->clock.make_timer(w->strand);
    spawn_detached_on(w->strand, watch_deadline(w, deadline));
    for (auto& a : w->acceptors) spawn_detached_on(w->strand, accept_loop(w, a.get()));
    co_return;
}

// Boxed: a coroutine's value crossing co_spawn must be default-constructible.
Task<std::optional<Result<RedirectParams>>> conclude(std::shared_ptr<Wait> w) {
    // Moving the outcome out leaves the optional engaged, so a late finish still does nothing.
    w->shutdown();
    std::optional<Result<RedirectParams>> out = std::move(w->outcome);
    co_return out;
}

// Closes the listeners also when the waiting task is cancelled.
struct Closer {
    std::shared_ptr<Wait> w;
    ~Closer() {
        // The destructor may run off the strand, so the shutdown is posted there. The captured
        // pointer keeps the Wait alive until it has run; after a normal end it is just a second
        // shutdown.
        asio::post(w->strand, [w = w] { w->shutdown(); });
    }
};

}  // namespace

std::string_view not_found_answer() { return k404; }

std::string redirect_page_answer(bool denied) {
    const std::string_view title = denied ? localized("Autorisation refusée", "Authorization denied",
                                                      "Autorisierung verweigert")
                                          : localized("Autorisation reçue", "Authorization received",
                                                      "Autorisierung erhalten");
    const std::string_view text =
        denied ? localized("Revenez dans Corvane pour recommencer.", "Return to Corvane to try again.",
                           "Kehren Sie zu Corvane zurück, um es erneut zu versuchen.")
               : localized("Revenez dans Corvane : la connexion s'y termine. Vous pouvez fermer cet onglet.",
                           "Return to Corvane to finish signing in. You can close this tab.",
                           "Kehren Sie zu Corvane zurück, um die Anmeldung abzuschließen. Sie können diesen Tab "
                           "schließen.");
    std::string body = "<!doctype html><html lang=";
    body += ui_language_code(ui_language());
    body += "><head><meta charset=utf-8><title>Corvane</title></head><body style=\"";
    body += "font-family:system-ui,sans-serif;text-align:center;padding-top:4rem;color:#1f2937";
    body += "\"><h2>";
    body += title;
    body += "</h2><p>";
    body += text;
    body += "</p></body></html>";
    // The body is complete by now because Content-Length needs its size in bytes, where an
    // accented letter counts as two in UTF-8.
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    answer += std::to_string(body.size());
    answer += "\r\nConnection: close\r\n\r\n";
    answer += body;
    return answer;
}

// Returns the second whitespace-separated piece of the first line: "GET /cb?code=1 HTTP/1.1" gives
// "/cb?code=1". A line with fewer than two pieces gives "/", which has no state and so ends in a
// 404.
std::string request_target(std::string_view head) {
    const std::string text = mail::utf8_lossy(head);
    std::string_view line = text;
    if (auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
    int piece = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        if (i >= line.size()) break;
        std::size_t end = i;
        while (end < line.size() && !is_space(line[end])) ++end;
        if (piece == 1) return std::string(line.substr(i, end - i));
        ++piece;
        i = end;
    }
    return "/";
}

AppError sign_in_timed_out() {
    return AppError::message(std::string(localized("délai d'authentification dépassé", "authentication timed out",
                                                   "Zeitüberschreitung bei der Authentifizierung")));
}

Task<Result<RedirectParams>> wait_for_redirect(LoopbackListeners listeners, std::string expected_state, Clock& clock,
                                               SteadyTime deadline, Duration read_limit) {
    auto ex = co_await asio::this_coro::executor;
    auto w = std::make_shared<Wait>(task_strand(ex), clock, read_limit, std::move(expected_state));
    // Either listener may be null. With neither, only the deadline can end the wait.
    if (listeners.v4) w->acceptors.push_back(std::move(listeners.v4));
    if (listeners.v6) w->acceptors.push_back(std::move(listeners.v6));
    // Created before the accept loops start, so leaving this coroutine at any later point closes
    // the listeners.
    Closer closer{w};
    auto starting = on_strand(w->strand, start(w, deadline));
    co_await std::move(starting);
    auto [ec] = co_await w->done.async_receive(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    auto concluding = on_strand(w->strand, conclude(w));
    auto outcome = co_await std::move(concluding);
    co_return std::move(*outcome);
}

}  // namespace velta::oauth
