#pragma once
// One IMAP connection: commands out, responses in, one command at a time.
//
// A command's answer is a ResponseStream: the untagged responses of the kinds
// the command asked for, in arrival order, then the end with the tagged
// status; a transport or parse failure is an error item. Untagged data of
// other kinds is kept out of the stream (the session notes EXISTS and the
// capabilities it sees), and so is a FETCH response about a message a FETCH
// or STORE did not name. A stream dropped before its end (a time limit, a
// cancellation, an error item) leaves the session unusable: every later
// command fails at once with "connection lost", so a late answer is never
// read as the next command's. A read given a stop (next_until) is the one
// exception: stopped, it keeps what it read and the stream reads on later.
// A session kept open for long may limit silence: a read that gets nothing
// for that long ends its command with an error and the session as above.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/async.h"
#include "mail/imap/asked_set.h"
#include "mail/imap/command.h"
#include "mail/imap/read_stop.h"
#include "mail/imap/response_parser.h"
#include "mail/imap/transport.h"

namespace velta::imap {

using Kind = Response::Kind;

// The untagged kinds a command wants, as bits (trivially copyable, so it
// can sit in a co_await expression).
struct KindSet {
    std::uint32_t bits = 0;
    constexpr KindSet() = default;
    constexpr KindSet(Kind k) : bits(1u << static_cast<unsigned>(k)) {}  // NOLINT: implicit on purpose
    constexpr bool has(Kind k) const { return (bits >> static_cast<unsigned>(k)) & 1u; }
};
constexpr KindSet operator|(KindSet a, KindSet b) {
    KindSet out;
    out.bits = a.bits | b.bits;
    return out;
}
constexpr KindSet operator|(Kind a, Kind b) { return KindSet(a) | KindSet(b); }

struct StreamEvent {
    enum class Type { Item, End, Error } type = Type::End;
    Response item;     // Item
    StatusReply end;   // End
    ImapError error;   // Error
};

class ImapSession;

// Marks the session unusable unless done() is called: for callers reading
// pipelined answers themselves.
class PipelineGuard {
public:
    explicit PipelineGuard(ImapSession& s) : s_(&s) {}
    ~PipelineGuard();
    void done() { s_ = nullptr; }

private:
    ImapSession* s_;
};

class ResponseStream {
public:
    ResponseStream(ResponseStream&& o) noexcept;
    ResponseStream& operator=(ResponseStream&&) = delete;
    ~ResponseStream();

    Task<StreamEvent> next();
    // As next(), or none when `stop` comes first. Nothing read is lost and
    // the stream stays open: a later call reads on where this one stopped.
    Task<std::optional<StreamEvent>> next_until(const ReadStop& stop);
    bool finished() const { return finished_; }
    const std::string& tag() const { return tag_; }
    // Sends one line (an AUTHENTICATE answer, DONE) inside the command.
    Task<std::optional<ImapError>> send_line(std::string line);

private:
    friend class ImapSession;
    ResponseStream(ImapSession* s, std::string tag, KindSet wanted, std::optional<AskedScope> asked,
                   std::vector<std::string> pending)
        : session_(s), tag_(std::move(tag)), wanted_(wanted), asked_(std::move(asked)), pending_(std::move(pending)) {}
    bool wants(Kind k) const;
    Task<std::optional<StreamEvent>> next_event(const ReadStop* stop);

    ImapSession* session_;
    std::string tag_;
    KindSet wanted_;
    std::optional<AskedScope> asked_;   // the messages the command named
    std::vector<std::string> pending_;  // pieces waiting for a continuation
    std::size_t next_piece_ = 0;
    bool finished_ = false;
    std::optional<ImapError> deferred_error_;  // an unreadable response, reported at the end
};

// A whole answer: its items and its tagged status.
struct Reply {
    std::vector<Response> items;
    StatusReply status;
    bool ok() const { return status.status == Status::Ok; }
};

class ImapSession {
public:
    explicit ImapSession(Transport transport, ParseLimits limits = {});
    ~ImapSession();
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    // Sends the command; its stream reads the answer.
    Task<std::variant<ResponseStream, ImapError>> start(const Command& cmd, KindSet wanted);
    // Sends the command and reads its whole answer (items of the wanted kinds).
    Task<std::variant<Reply, ImapError>> run(const Command& cmd, KindSet wanted = {});
    // Sends a command whose answer the caller reads itself with
    // read_response() (pipelined STATUS): true when sent, false when its
    // arguments would need a synchronizing literal (not sent).
    Task<std::variant<bool, ImapError>> send_pipelined(const Command& cmd);
    // The next response off the wire, whatever it is (greeting, STARTTLS).
    Task<std::variant<Response, ImapError>> read_response();
    Task<std::optional<ImapError>> write(std::string_view bytes);
    // Leaves at once: `ending` (the DONE of an IDLE under way, or nothing)
    // and LOGOUT go out together, no answer is awaited, and the connection
    // closes. For a stop that must not wait on the server.
    Task<void> leave_now(std::string_view ending);

    bool usable() const { return !broken_; }
    void mark_broken();
    // From now on every read without a stop of its own gives up after
    // `limit` without a byte from the server.
    void limit_silence(Clock& clock, Duration limit);
    // The capabilities last seen (a CAPABILITY answer or code); none before.
    const std::optional<std::vector<std::string>>& capabilities() const { return capabilities_; }
    bool has_capability(std::string_view cap) const;  // ASCII case ignored
    void forget_capabilities() { capabilities_.reset(); }
    void note_capabilities(std::vector<std::string> caps) { capabilities_ = std::move(caps); }
    void set_utf8_accepted(bool on) { utf8_accept_ = on; }
    // The message count as the server last told it, less the expunges since.
    std::optional<std::uint32_t> last_exists() const { return exists_; }
    // How often a told count rose above that one: mail reached the folder.
    std::uint64_t arrivals() const { return arrivals_; }

    Transport& transport() { return transport_; }
    // Bytes read past the last response (nothing may follow a STARTTLS OK).
    std::size_t buffered() const { return buf_.size() - start_; }
    void close() { transport_.close(); }

private:
    friend class ResponseStream;
    void note_untagged(const Response& r);
    std::string take_tag();
    struct ReadStopped {};
    // keep_in_sync: an unreadable but complete response does not break the
    // session. stop: ReadStopped when it comes first, the bytes so far kept.
    Task<std::variant<Response, ImapError, ReadStopped>> read_one(bool keep_in_sync, const ReadStop* stop);

    Transport transport_;
    ParseLimits limits_;
    ResponseFramer framer_;
    std::string buf_;
    std::size_t start_ = 0;
    std::uint32_t next_tag_ = 1;
    bool broken_ = false;
    bool busy_ = false;
    bool utf8_accept_ = false;
    std::optional<std::vector<std::string>> capabilities_;
    std::optional<std::uint32_t> exists_;
    std::uint64_t arrivals_ = 0;
    bool bye_seen_ = false;
    Clock* silence_clock_ = nullptr;
    Duration silence_limit_{};
    std::optional<CancelToken> never_raised_;  // the silence limit's stop has no interrupt
};

}  // namespace velta::imap
