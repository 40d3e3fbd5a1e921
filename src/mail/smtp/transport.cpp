/*
 * Keeps a pool of signed-in SMTP sessions in one shared core and lends each to one operation at a
 * time. A send takes an idle session or dials and signs in a new one, checks the server's
 * extensions against the message, then puts the session back or closes it. The idle list, the
 * counter and the shutdown flag sit under one mutex, released before network work starts. A
 * detached reaper coroutine holds the core only weakly; through a small control block they share,
 * the core's destructor wakes and stops it.
 */
#include "mail/smtp/transport.h"

#include <mutex>
#include <vector>

#include "core/task_handle.h"
#include "mail/smtp/client_error.h"
#include "mail/smtp/parameters.h"
#include "mail/smtp/security_texts.h"
#include "mail/smtp/server_name.h"
#include "mail/smtp/session.h"

namespace velta::mail {

namespace {

// Shared by the core and its reaper coroutine, so either may go first. `timer` points at a timer
// owned by the coroutine's frame; it is set, cleared and cancelled only under `mu`, or the timer
// could be destroyed between the null check and the cancel.
struct ReaperControl {
    std::mutex mu;
    bool stopped = false;
    Timer* timer = nullptr;
};

// Sends QUIT (unless the connection failed) and closes, in the background.
Task<void> quit_and_drop(std::unique_ptr<SmtpSession> s) { co_await s->quit_and_close(); }

// The QUIT exchange gets a coroutine that owns the session, so code that cannot wait, such as the
// destructor, can still end a connection properly.
void close_in_background(const Executor& ex, std::unique_ptr<SmtpSession> session) {
    auto closing = quit_and_drop(std::move(session));
    spawn_detached(ex, std::move(closing));
}

}  // namespace

// Must be owned by a shared_ptr, since the reaper is built from weak_from_this().
class TransportCore : public std::enable_shared_from_this<TransportCore> {
public:
    TransportCore(SmtpServerTarget target, std::string user, LoginSecret secret, SmtpEnvironment env)
        : target_(std::move(target)), user_(std::move(user)), secret_(std::move(secret)), env_(std::move(env)),
          reaper_(std::make_shared<ReaperControl>()) {}

    // The flag goes up before the cancel, so a reaper woken by it sees `stopped` on its next turn
    // and ends. With a null timer, a reaper that has not registered yet finds the flag when it
    // tries to.
    ~TransportCore() {
        {
            std::lock_guard lock(reaper_->mu);
            reaper_->stopped = true;
            if (reaper_->timer) reaper_->timer->cancel();
        }
        close_all();
    }

    // Called once the shared_ptr exists; inside the constructor weak_from_this() would be empty
    // and the reaper would never reach the core.
    void start_reaper() {
        auto ex = env_.executor;
        auto reap = reaper_loop(weak_from_this(), reaper_, env_.clock, ex);
        spawn_detached(ex, std::move(reap));
    }

    // Each pass either removes one idle session or leaves the loop, with a tested session, the
    // result of open() or the shutdown error. The session returned last is tried first, so the
    // older ones are left to run out.
    Task<Result<std::unique_ptr<SmtpSession>>> take() {
        while (true) {
            std::unique_ptr<SmtpSession> s;
            SteadyTime last{};
            {
                // Only the list is touched under the lock. A std::mutex must not stay held over a
                // co_await, as the coroutine may resume on another thread.
                std::lock_guard lock(mu_);
                if (shut_) co_return SmtpClientError::shutdown().to_app_error();
                if (!idle_.empty()) {
                    s = std::move(idle_.back().session);
                    last = idle_.back().last_used;
                    idle_.pop_back();
                }
            }
            if (!s) co_return co_await open();
            // The reaper wakes only every 10 s, so an expired session can still be here: one kept
            // at second 0 and asked for at second 65 is closed without a NOOP.
            if (env_.clock->steady_now() - last > kPoolIdleLifetime) {
                close_in_background(env_.executor, std::move(s));
                continue;
            }
            auto alive = co_await s->noop();
            if (alive.ok() && *alive) co_return std::move(s);
            co_await s->quit_and_close();
        }
    }

    // Takes ownership in every case. A broken session is destroyed without QUIT; one that comes
    // back after shutdown() or when 10 are already kept is closed in the background, outside the
    // lock.
    void give_back(std::unique_ptr<SmtpSession> s) {
        if (s->broken()) return;
        {
            std::lock_guard lock(mu_);
            if (!shut_ && idle_.size() < kPoolMaxKept) {
                idle_.push_back({std::move(s), env_.clock->steady_now()});
                return;
            }
        }
        close_in_background(env_.executor, std::move(s));
    }

    void shutdown() {
        {
            std::lock_guard lock(mu_);
            // Set before the list is emptied: a session returned in between is then closed by
            // give_back() and does not land in a list already drained. Sessions out on a send are
            // not interrupted.
            shut_ = true;
        }
        close_all();
    }

    // Closes the connections whose idle lifetime is over.
    void reap() {
        std::vector<std::unique_ptr<SmtpSession>> expired;
        {
            std::lock_guard lock(mu_);
            auto now = env_.clock->steady_now();
            for (auto it = idle_.begin(); it != idle_.end();) {
                // The comparison is strict, so exactly 60 s still counts as alive; with passes 10
                // s apart, a session may be closed only at about 70 s.
                if (now - it->last_used > kPoolIdleLifetime) {
                    expired.push_back(std::move(it->session));
                    it = idle_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& s : expired) close_in_background(env_.executor, std::move(s));
    }

    std::size_t opened() const {
        std::lock_guard lock(mu_);
        return opened_;
    }
    std::size_t kept() const {
        std::lock_guard lock(mu_);
        return idle_.size();
    }

private:
    struct Kept {
        std::unique_ptr<SmtpSession> session;
        SteadyTime last_used;
    };

    // Static, with its state in parameters, so the frame holds no `this`. A strong reference kept
    // here would stop the core from ever being destroyed.
    static Task<void> reaper_loop(std::weak_ptr<TransportCore> weak, std::shared_ptr<ReaperControl> ctl,
                                  Clock* clock, Executor ex) {
        auto timer = clock->make_timer(ex);
        {
            // Checking the flag and publishing the timer under one lock leaves no gap: either the
            // destructor sees the timer and cancels it, or this sees the flag.
            std::lock_guard lock(ctl->mu);
            if (ctl->stopped) co_return;
            ctl->timer = timer.get();
        }
        // The frame may also be destroyed by a stopping runtime.
        struct Unregister {
            ReaperControl& ctl;
            // Declared after `timer` and therefore destroyed before it, so the pointer is cleared
            // while the timer still exists.
            ~Unregister() {
                std::lock_guard lock(ctl.mu);
                ctl.timer = nullptr;
            }
        } unregister{*ctl};
        while (true) {
            {
                std::lock_guard lock(ctl->mu);
                if (ctl->stopped) co_return;
            }
            try {
                // An exception from the wait is swallowed; the flag check at the top of the loop
                // decides whether to go on.
                co_await timer->wait_until(clock->steady_now() + kPoolReapInterval);
            } catch (const std::exception&) {
            }
            // Outside the lock: the last reference may go here.
            if (auto core = weak.lock()) core->reap();
        }
    }

    void close_all() {
        std::vector<Kept> all;
        {
            std::lock_guard lock(mu_);
            all.swap(idle_);
        }
        for (auto& k : all) close_in_background(env_.executor, std::move(k.session));
    }

    Task<Result<std::unique_ptr<SmtpSession>>> open() {
        auto wire = co_await env_.connector->connect(target_);
        if (!wire.ok()) co_return std::move(wire).error();
        {
            std::lock_guard lock(mu_);
            // Counted before the sign-in, so a connection whose sign-in fails is included.
            ++opened_;
        }
        auto s = std::make_unique<SmtpSession>(std::move(*wire));
        auto r = co_await sign_in(*s);
        if (!r.ok()) {
            co_await s->quit_and_close();
            co_return std::move(r).error();
        }
        co_return std::move(s);
    }

    Task<Result<>> sign_in(SmtpSession& s) {
        auto greet = co_await s.read_greeting();
        if (!greet.ok()) co_return greet;
        auto hello = co_await s.ehlo();
        if (!hello.ok()) co_return std::move(hello).error();
        // Without STARTTLS on offer the sign-in stops here, before any credentials are sent.
        if (!target_.implicit_tls) {
            if (!s.extensions().starttls)
                co_return SmtpClientError::client(std::string(smtp_text::kNoStarttls)).to_app_error();
            auto tls = co_await s.starttls();
            if (!tls.ok()) co_return tls;
            // What the server announced before TLS no longer counts, so the extensions are asked
            // for again on the encrypted channel.
            auto again = co_await s.ehlo();
            if (!again.ok()) co_return std::move(again).error();
        }
        co_return co_await s.authenticate(user_, secret_, auth_mechanisms_for(secret_));
    }

    SmtpServerTarget target_;
    std::string user_;
    LoginSecret secret_;
    SmtpEnvironment env_;
    std::shared_ptr<ReaperControl> reaper_;
    mutable std::mutex mu_;
    std::vector<Kept> idle_;
    std::size_t opened_ = 0;
    bool shut_ = false;
};

Task<Result<SmtpReply>> OutgoingTransport::send_raw(const SmtpEnvelope& envelope, std::string raw) {
    // The copy lives in the coroutine frame and keeps the core alive even if the OutgoingTransport
    // goes away during the send.
    auto core = core_;
    auto taken = co_await core->take();
    if (!taken.ok()) co_return std::move(taken).error();
    std::unique_ptr<SmtpSession> s = std::move(*taken);
    const auto& ext = s->extensions();

    std::vector<std::string> params;
    bool intl = smtp_check_international_addresses(envelope, false).ok() == false;
    if (intl && !ext.smtputf8) {
        // Refused before the mail transaction begins, so the session is still fresh and can be
        // reused. `ext` refers into the session and must not be read after this.
        core->give_back(std::move(s));
        co_return SmtpClientError::client(std::string(smtp_text::kNoSmtpUtf8)).to_app_error();
    }
    if (has_byte_above_ascii(raw)) {
        if (!ext.eight_bit_mime) {
            core->give_back(std::move(s));
            co_return SmtpClientError::client(std::string(smtp_text::kNo8BitMime)).to_app_error();
        }
        params.emplace_back("BODY=8BITMIME");
    }
    if (intl) params.emplace_back("SMTPUTF8");

    auto done = co_await s->mail_transaction(envelope, raw, params, {});
    if (!done.ok()) {
        // A failed transaction may leave the session in the middle of an exchange, so it is closed
        // and not pooled.
        co_await s->quit_and_close();
        co_return done;
    }
    core->give_back(std::move(s));
    co_return done;
}

Task<Result<SmtpReply>> OutgoingTransport::send_message(const BuiltMessage& message) {
    co_return co_await send_raw(message.envelope, message.serialize());
}

Task<Result<bool>> OutgoingTransport::test_connection() {
    auto core = core_;
    auto taken = co_await core->take();
    if (!taken.ok()) co_return std::move(taken).error();
    std::unique_ptr<SmtpSession> s = std::move(*taken);
    auto answer = co_await s->noop();
    core->give_back(std::move(s));
    co_return answer;
}

void OutgoingTransport::shutdown() { core_->shutdown(); }
std::size_t OutgoingTransport::opened_count() const { return core_->opened(); }
std::size_t OutgoingTransport::kept_count() const { return core_->kept(); }

Result<OutgoingTransport> smtp_transport(const std::string& host, std::uint16_t port, Security security,
                                         const std::string& user, LoginSecret secret,
                                         bool allow_invalid_certs, const SmtpEnvironment& env,
                                         std::optional<std::string> pin_account) {
    if (security == Security::None) return smtp_unencrypted_refused();
    if (auto bad = smtp_server_name_error(host)) return AppError::smtp(*bad);
    SmtpServerTarget target;
    target.host = host;
    target.port = port;
    target.implicit_tls = security == Security::Ssl;
    // A token is never sent to a server whose certificate is not checked.
    target.allow_invalid_certs = allow_invalid_certs && secret.is_password();
    // Set only when relaxed checks really apply: with a token they stay off even if the caller
    // asked for them, and no pin is passed on.
    if (target.allow_invalid_certs) target.pin_account = std::move(pin_account);
    auto core = std::make_shared<TransportCore>(std::move(target), user, std::move(secret), env);
    core->start_reaper();
    return OutgoingTransport(std::move(core));
}

}  // namespace velta::mail
