/*
 * Drives one session as a single coroutine that owns the session's state and handles one event at
 * a time. Detached tasks read the relay, run calls, prepare the acceptance and resume the
 * connection; they leave the loop's members alone, hand results back through queues or a slot, and
 * notify the shared wake signal. Each pass lists the ready sources and handles one, or waits when
 * there is none. Pairing must come first, then the user's acceptance, then calls. A handler stops
 * the loop by recording an end reason, and finish then closes everything once.
 */
#include "bridge/host_loop.h"

#include <deque>
#include <mutex>
#include <random>
#include <vector>

#include "bridge/bridge_pairing.h"
#include "bridge/frame_cipher.h"
#include "bridge/host_device.h"
#include "core/log.h"
#include "core/permit_signal.h"
#include "core/task_handle.h"
#include "core/with_timeout.h"
#include "json/parse.h"
#include "json/writer.h"

namespace velta::bridge {

namespace {

constexpr std::string_view kHostLog = "velta_mails_lib::bridge::host";
// First byte of the peer's pairing message; the reply goes out under its own type byte, 0x02.
constexpr std::uint8_t kPairingType = 0x01;
constexpr std::uint8_t kPairingReplyType = 0x02;

// A first-in-first-out queue filled from any thread, waking the loop.
template <class T>
class LoopQueue {
public:
    explicit LoopQueue(PermitSignal wake) : wake_(std::move(wake)) {}
    bool push(T item) {
        {
            std::lock_guard lock(mu_);
            if (closed_) return false;
            items_.push_back(std::move(item));
        }
        // Notified after the item is queued, so the woken loop finds it, and outside the lock, so
        // it does not wake into a held mutex.
        wake_.notify();
        return true;
    }
    std::optional<T> pop() {
        std::lock_guard lock(mu_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    bool empty() const {
        std::lock_guard lock(mu_);
        return items_.empty();
    }
    // Later pushes are refused and what is queued is dropped.
    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        items_.clear();
    }

private:
    mutable std::mutex mu_;
    std::deque<T> items_;
    bool closed_ = false;
    PermitSignal wake_;
};

using RelayInbox = LoopQueue<RelayMessage>;
using ReplyQueue = LoopQueue<json::Value>;

// Reads the relay until its stream ends; the loop alone decides what a
// message means. Holds the socket until then.
Task<void> relay_reader(std::shared_ptr<RelaySocket> socket, std::shared_ptr<RelayInbox> inbox) {
    for (;;) {
        RelayMessage m = co_await socket->read();
        // Each of these kinds is the last message of its connection. The queue is first in, first
        // out, so once the loop reads it nothing from the old connection remains to mix with a
        // resumed one.
        const bool last = m.kind == RelayMessage::Kind::Ended || m.kind == RelayMessage::Kind::Failed ||
                          m.kind == RelayMessage::Kind::TooLarge;
        if (!inbox->push(std::move(m)) || last) co_return;
    }
}

// Takes everything by value because it runs detached and can outlive the loop. The request's id is
// echoed in the reply, which lets the peer match answers that finish out of order.
Task<void> request_task(BridgeHostServices services, json::Value id, std::string method, json::Value params,
                        bool read_only, std::shared_ptr<BridgeMessageCache> cache, std::shared_ptr<ReplyQueue> replies) {
    std::optional<BridgeResult<json::Value>> outcome;
    // The dispatch call itself is inside the try too, so an exception thrown before its task
    // exists also becomes an error reply.
    try {
        auto running = services.dispatch(std::move(method), std::move(params), read_only, std::move(cache));
        outcome.emplace(co_await std::move(running));
    } catch (const std::exception& e) {
        outcome.emplace(bridge_failed_text(e.what()));
    }
    json::Object reply;
    reply.insert_or_assign("id", std::move(id));
    if (outcome->ok()) {
        reply.insert_or_assign("t", "result");
        reply.insert_or_assign("r", std::move(*outcome).value());
    } else {
        reply.insert_or_assign("t", "error");
        reply.insert_or_assign("e", bridge_error_json(outcome->error()));
    }
    (void)replies->push(json::Value(std::move(reply)));
}

struct AcceptReady {
    bool read_only = false;
    json::Value excluded;
};

Task<void> excluded_task(BridgeHostServices services, bool read_only, std::shared_ptr<LoopQueue<AcceptReady>> out) {
    // Stays an empty array when the read throws. The result is pushed either way, since accepting_
    // is cleared only when it arrives.
    json::Value excluded = json::Array{};
    try {
        auto reading = services.excluded_accounts();
        excluded = co_await std::move(reading);
    } catch (const std::exception& e) {
        log::warn(kHostLog, "comptes exclus illisibles : {}", e.what());
    }
    (void)out->push(AcceptReady{read_only, std::move(excluded)});
}

// Passes the resumed socket from resume_task, on its own strand, to the loop. done with a null
// socket means the attempt failed.
struct ResumeSlot {
    std::mutex mu;
    bool done = false;
    std::unique_ptr<RelaySocket> socket;
};

Task<void> resume_task(RelayLink link, std::string channel, std::string secret, CancelToken cancel,
                       std::shared_ptr<ResumeSlot> slot, PermitSignal wake) {
    std::unique_ptr<RelaySocket> socket;
    // An exception must not skip setting done below: the loop would stay in its resuming state,
    // with only a control able to end it.
    try {
        auto resuming = bridge_relay_resume(link, std::move(channel), std::move(secret), cancel);
        socket = co_await std::move(resuming);
    } catch (const std::exception& e) {
        log::warn(kHostLog, "reprise du relais interrompue : {}", e.what());
    }
    {
        std::lock_guard lock(slot->mu);
        slot->done = true;
        slot->socket = std::move(socket);
    }
    wake.notify();
}

enum class Source : std::uint8_t { Relay, Reply, Control, Idle, Accepting, Resumed };

class HostLoop {
public:
    // Members are initialised in declaration order: in_ comes before clock_, which refers to the
    // clock held through it, and wake_ before the queues that copy it.
    explicit HostLoop(BridgeHostInputs in)
        : in_(std::move(in)),
          clock_(*in_.link.clock),
          inbox_(std::make_shared<RelayInbox>(wake_)),
          replies_(std::make_shared<ReplyQueue>(wake_)),
          accepting_queue_(std::make_shared<LoopQueue<AcceptReady>>(wake_)),
          cache_(std::make_shared<BridgeMessageCache>()),
          rng_(std::random_device{}()) {}

    Task<void> run() {
        ex_ = co_await asio::this_coro::executor;
        in_.control->wake(wake_);
        idle_deadline_ = clock_.steady_now() + kIdleLimit;
        start_reader(std::move(in_.socket));
        // The end reason is tested between events only, so a handler that calls end still runs to
        // its own return.
        while (!end_reason_) {
            std::vector<Source> ready = ready_sources();
            if (ready.empty()) {
                auto waiting = wait_for_work();
                co_await std::move(waiting);
                continue;
            }
            // With Relay, Reply and Control ready the index is drawn from 0 to 2; the sources not
            // picked stay queued and are listed again on the next pass.
            const Source pick = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(rng_)];
            auto handling = handle(pick);
            co_await std::move(handling);
        }
        auto finishing = finish();
        co_await std::move(finishing);
    }

private:
    void start_reader(std::unique_ptr<RelaySocket> socket) {
        socket_ = std::shared_ptr<RelaySocket>(std::move(socket));
        spawn_detached_on(strand_of(ex_), relay_reader(socket_, inbox_));
    }

    bool resuming() const { return resume_slot_ != nullptr; }

    bool resume_done() const {
        std::lock_guard lock(resume_slot_->mu);
        return resume_slot_->done;
    }

    // While resuming, relay messages, replies, a prepared acceptance and the idle limit all wait,
    // because handling them may need the socket. A deadline that passes meanwhile counts as soon
    // as the relay is back: last call at 0 s, relay lost at 890 s and back at 910 s makes Idle
    // ready at once.
    std::vector<Source> ready_sources() {
        std::vector<Source> ready;
        if (resuming()) {
            if (resume_done()) ready.push_back(Source::Resumed);
        } else {
            if (!inbox_->empty()) ready.push_back(Source::Relay);
            if (!replies_->empty()) ready.push_back(Source::Reply);
            if (!accepting_queue_->empty()) ready.push_back(Source::Accepting);
            if (accepted_ && clock_.steady_now() >= idle_deadline_) ready.push_back(Source::Idle);
        }
        // Controls are served while resuming too: a revoke or a refusal must
        // not wait for a relay that may never come back.
        if (!in_.control->empty() || (deferred_accept_ && !resuming())) ready.push_back(Source::Control);
        return ready;
    }

    // The timeout's result is ignored: whatever ends the wait, the next pass examines every source
    // again. Before acceptance, or while resuming, no deadline applies and only a wake-up ends it.
    Task<void> wait_for_work() {
        if (accepted_ && !resuming()) {
            const Duration left = idle_deadline_ - clock_.steady_now();
            auto waiting = wake_.wait();
            (void)co_await with_timeout(clock_, left, std::move(waiting));
        } else {
            auto waiting = wake_.wait();
            co_await std::move(waiting);
        }
    }

    Task<void> handle(Source source) {
        if (source == Source::Relay) {
            // Only the loop pops, and the inbox is closed only in finish, so the message seen by
            // ready_sources is still there.
            RelayMessage m = *inbox_->pop();
            auto handling = on_relay(std::move(m));
            co_await std::move(handling);
        } else if (source == Source::Reply) {
            std::optional<json::Value> reply = replies_->pop();
            if (reply) {
                auto sending = send_sealed(*reply);
                co_await std::move(sending);
            }
        } else if (source == Source::Control) {
            auto handling = on_control();
            co_await std::move(handling);
        } else if (source == Source::Idle) {
            // send_sealed takes its message by reference, so it must be a named local that lives
            // through the await; a temporary would be gone once the task was created.
            const json::Value bye = bye_message("idle");
            auto sending = send_sealed(bye);
            co_await std::move(sending);
            end("idle");
        } else if (source == Source::Accepting) {
            AcceptReady ready = *accepting_queue_->pop();
            auto handling = on_accept_ready(std::move(ready));
            co_await std::move(handling);
        } else {
            on_resumed();
        }
    }

    static json::Value bye_message(const std::string& reason) {
        return json::Object{{"reason", reason}, {"t", "bye"}};
    }

    // Owns the message for the whole handling: on_pairing and on_frame keep references to its
    // bytes across their awaits.
    Task<void> on_relay(RelayMessage m) {
        switch (m.kind) {
            case RelayMessage::Kind::Ended:
            case RelayMessage::Kind::Failed:
                start_resume();
                co_return;
            case RelayMessage::Kind::TooLarge:
                end("protocol");
                co_return;
            case RelayMessage::Kind::Text: {
                auto parsed = json::parse(m.text());
                // Text that does not parse, or whose t is not "ended", is ignored and the session
                // goes on.
                if (!parsed.ok()) co_return;
                const json::Value* t = parsed->find("t");
                if (!t || !t->is_string() || t->as_string() != "ended") co_return;
                const json::Value* reason = parsed->find("reason");
                end(reason && reason->is_string() ? reason->as_string() : std::string("ended"));
                co_return;
            }
            case RelayMessage::Kind::Binary:
                break;
        }
        // The type byte is tested whether or not a cipher exists, so a late message starting with
        // 0x01 goes to on_pairing and ends the session there. An empty message goes to on_frame.
        if (!m.bytes.empty() && m.bytes[0] == kPairingType) {
            auto pairing = on_pairing(m.bytes);
            co_await std::move(pairing);
        } else {
            auto frame = on_frame(m.bytes);
            co_await std::move(frame);
        }
    }

    Task<void> on_pairing(const std::vector<std::uint8_t>& bytes) {
        // One type byte plus the fixed-size message. An existing cipher also refuses it, so the
        // keys cannot be replaced in mid-session.
        if (bytes.size() != kPairingMessageSize + 1 || cipher_) {
            end("protocol");
            co_return;
        }
        const std::span<const std::uint8_t> message(bytes.data() + 1, kPairingMessageSize);
        // Checked before bridge_pair, so a key that does not match the expected fingerprint never
        // takes part in a pairing.
        if (in_.expected_fingerprint && bridge_key_fingerprint(message) != *in_.expected_fingerprint) {
            end("fingerprint_mismatch");
            co_return;
        }
        auto paired = bridge_pair(message);
        if (auto* err = std::get_if<std::string>(&paired)) {
            log::info(kHostLog, "appairage refusé : {}", *err);
            end("protocol");
            co_return;
        }
        auto& pairing = std::get<BridgePairing>(paired);
        std::vector<std::uint8_t> reply;
        reply.reserve(kPairingReplySize + 1);
        reply.push_back(kPairingReplyType);
        reply.insert(reply.end(), pairing.reply.begin(), pairing.reply.end());
        auto sending = socket_->send_binary(std::move(reply));
        if (!co_await std::move(sending)) co_return;  // the pairing and its keys go with it
        // Set only once the reply was sent: after a failed send cipher_ stays empty and a new
        // pairing message is still accepted when the relay is back. From here the session can be
        // accepted or refused.
        cipher_.emplace(BridgeCipher::for_host(pairing));
        emit(in_.session->start_verifying(pairing.verification));
    }

    Task<void> on_frame(const std::vector<std::uint8_t>& bytes) {
        if (!cipher_) {
            end("protocol");
            co_return;
        }
        auto opened = cipher_->open(bytes);
        // A frame that does not open ends the session; it is not skipped.
        if (auto* err = std::get_if<std::string>(&opened)) {
            log::info(kHostLog, "trame refusée : {}", *err);
            end("protocol");
            co_return;
        }
        json::Value message = std::move(std::get<json::Value>(opened));
        const json::Value* t = message.find("t");
        if (!t || !t->is_string() || t->as_string() != "call") co_return;
        const json::Value* id_member = message.find("id");
        json::Value id = id_member ? *id_member : json::Value();
        // Calls before acceptance get an error under their own id and never reach dispatch. They
        // leave the idle deadline and the last activity as they were.
        if (!accepted_) {
            const json::Value refusal =
                json::Object{{"e", bridge_error_json(bridge_error(kNotAccepted))}, {"id", id}, {"t", "error"}};
            auto sending = send_sealed(refusal);
            co_await std::move(sending);
            co_return;
        }
        // Only accepted calls move the deadline: one handled at 600 s sets it to 1500 s. Replies
        // and other messages do not count as activity.
        idle_deadline_ = clock_.steady_now() + kIdleLimit;
        emit(in_.session->touch(now_millis(clock_)));
        const json::Value* m = message.find("m");
        std::string method = m && m->is_string() ? m->as_string() : std::string();
        const json::Value* p = message.find("p");
        json::Value params = p ? *p : json::Value();
        spawn_detached(in_.services.calls, request_task(in_.services, std::move(id), std::move(method),
                                                        std::move(params), read_only_, cache_, replies_));
    }

    Task<void> on_control() {
        std::optional<HostControl> control;
        // A deferred acceptance goes before newer controls and passes all the checks below again,
        // as the session may have changed since.
        if (deferred_accept_ && !resuming()) {
            control = HostControl(*deferred_accept_);
            deferred_accept_.reset();
        } else {
            control = in_.control->try_pop();
        }
        if (!control) co_return;
        if (auto* accept = std::get_if<HostAccept>(&*control)) {
            // Needs a finished pairing and no acceptance made or in preparation, so a repeated
            // answer is dropped.
            if (!cipher_ || accepted_ || accepting_) co_return;
            const BridgeSessionInfo info = in_.session->info();
            if (!acceptance_answers(*accept, in_.session->id(), info.state == BridgeSessionState::Verifying)) co_return;
            if (resuming()) {
                deferred_accept_ = *accept;  // sent once the relay is back
                co_return;
            }
            // Held until on_accept_ready runs. The excluded accounts are read in another task so
            // that the loop keeps serving controls meanwhile.
            accepting_ = true;
            spawn_detached(in_.services.calls, excluded_task(in_.services, accept->read_only, accepting_queue_));
            co_return;
        }
        if (std::holds_alternative<HostRefuse>(*control)) {
            // The peer is told only when a frame can be sealed and sent; the session ends as
            // refused in either case.
            if (cipher_ && !resuming()) {
                const json::Value refuse = json::Object{{"t", "refuse"}};
                auto sending = send_sealed(refuse);
                co_await std::move(sending);
            }
            end("refused");
            co_return;
        }
        const std::string reason = std::get<HostEnd>(*control).reason;
        // Only an accepted peer gets a bye; before that it sees just the socket close.
        if (cipher_ && accepted_ && !resuming()) {
            const json::Value bye = bye_message(reason);
            auto sending = send_sealed(bye);
            co_await std::move(sending);
        }
        end(reason);
    }

    Task<void> on_accept_ready(AcceptReady ready) {
        accepting_ = false;
        if (!cipher_ || accepted_) co_return;
        const json::Value message = json::Object{{"excluded", std::move(ready.excluded)},
                                                 {"host", bridge_host_device()},
                                                 {"readOnly", ready.read_only},
                                                 {"t", "accept"}};
        auto sending = send_sealed(message);
        co_await std::move(sending);
        // Set after the accept message was sent. The loop handles nothing else during that await,
        // so no call can be dispatched, and no result sent, ahead of it.
        accepted_ = true;
        read_only_ = ready.read_only;
        idle_deadline_ = clock_.steady_now() + kIdleLimit;
        emit(in_.session->activate(read_only_, now_millis(clock_)));
    }

    // The cipher, the acceptance and the idle deadline are kept, so a resumed connection carries
    // on the same session without a new pairing.
    void start_resume() {
        if (socket_) socket_->abort();
        socket_.reset();
        // A fresh slot and token for each attempt, so nothing left by an earlier one is read as
        // this one's result.
        resume_slot_ = std::make_shared<ResumeSlot>();
        resume_cancel_ = CancelToken();
        spawn_detached_on(strand_of(ex_),
                          resume_task(in_.link, in_.channel, in_.resume_secret, resume_cancel_, resume_slot_, wake_));
    }

    void on_resumed() {
        std::unique_ptr<RelaySocket> socket;
        {
            std::lock_guard lock(resume_slot_->mu);
            socket = std::move(resume_slot_->socket);
        }
        // Released after the guard's scope: dropping the last reference inside it would destroy a
        // mutex still locked.
        resume_slot_.reset();
        if (!socket) {
            end("lost");
            return;
        }
        log::info(kHostLog, "connexion au relais reprise");
        start_reader(std::move(socket));
    }

    // Sent and flushed before the loop goes on; a failed send shows up on
    // the reading side.
    Task<void> send_sealed(const json::Value& message) {
        // Without keys or a connection the message is dropped. All sealing happens here, on the
        // loop, so frames are sealed in the order they are sent.
        if (!cipher_ || !socket_) co_return;
        auto sending = socket_->send_binary(cipher_->seal(message));
        (void)co_await std::move(sending);
    }

    void end(std::string reason) {
        // The first reason wins; later calls change nothing.
        if (!end_reason_) end_reason_ = std::move(reason);
    }

    Task<void> finish() {
        if (resume_slot_) resume_cancel_.cancel();
        // The close is started, not waited for: the record ends now, and the
        // socket cuts the connection at its limit if the relay holds it.
        if (socket_) {
            auto closing = socket_->close();
            co_await std::move(closing);
        }
        // Call tasks may still be running: their pushes are now refused and their replies dropped.
        replies_->close();
        accepting_queue_->close();
        inbox_->close();
        in_.control->close();
        // No frame is sealed or opened after the loop has stopped, so the keys can go.
        if (cipher_) cipher_->wipe();
        log::info(kHostLog, "session du pont terminée : {}", *end_reason_);
        emit(in_.session->end(*end_reason_));
    }

    void emit(const BridgeSessionInfo& info) {
        if (in_.services.emit) in_.services.emit(info);
    }

    BridgeHostInputs in_;
    Clock& clock_;
    Executor ex_;
    PermitSignal wake_;
    // The queues are shared because detached tasks may outlive the loop; they then push into a
    // closed queue, not a destroyed one.
    std::shared_ptr<RelayInbox> inbox_;
    std::shared_ptr<ReplyQueue> replies_;
    std::shared_ptr<LoopQueue<AcceptReady>> accepting_queue_;
    std::shared_ptr<BridgeMessageCache> cache_;
    std::shared_ptr<RelaySocket> socket_;
    std::shared_ptr<ResumeSlot> resume_slot_;
    CancelToken resume_cancel_;
    std::optional<BridgeCipher> cipher_;
    std::optional<HostAccept> deferred_accept_;
    // Never goes back to false; accepting_ covers the time between the user's answer and the
    // accept message.
    bool accepted_ = false;
    bool accepting_ = false;
    bool read_only_ = false;
    SteadyTime idle_deadline_{};
    std::optional<std::string> end_reason_;
    std::minstd_rand rng_;
};

}  // namespace

Task<void> bridge_host_session(BridgeHostInputs inputs) {
    // Kept in this coroutine's frame until run has finished, since run and its handlers work
    // through the object.
    auto loop = std::make_unique<HostLoop>(std::move(inputs));
    auto running = loop->run();
    co_await std::move(running);
}

}  // namespace velta::bridge
