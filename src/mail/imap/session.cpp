/*
 * Writes tagged commands to one connection, then frames, parses and sorts what comes back. start()
 * sends a command's first piece and hands out a ResponseStream; the stream pulls responses through
 * read_one(), sends the remaining pieces as the server asks for them, and ends at the reply
 * bearing its tag. run() drives such a stream to its end and gathers the items. Stream and session
 * share two flags: busy_, set by start() and cleared by the tagged reply or the stream's
 * destructor, and broken_, which is not cleared once set and makes later reads and writes fail.
 */
#include "mail/imap/session.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "mail/tls/tls_failure.h"

namespace velta::imap {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// "* <number> FETCH ...": one message's data, whose loss need not end the
// command's answer.
bool is_fetch_frame(std::string_view frame) {
    if (!frame.starts_with("* ")) return false;
    std::size_t i = 2;
    while (i < frame.size() && frame[i] >= '0' && frame[i] <= '9') ++i;
    // In "* 12 FETCH (" the digits end at i = 4, the word fills 5 to 9 and a space stands at 10.
    // The length test comes before frame[i], so neither the index nor substr() runs past the
    // frame.
    if (i == 2 || i + 6 > frame.size() || frame[i] != ' ') return false;
    return ascii_iequals(frame.substr(i + 1, 5), "FETCH") && (i + 6 == frame.size() || frame[i + 6] == ' ');
}

// A read or write that failed, read as every protocol reads it.
ImapError link_error(const boost::system::error_code& ec) {
    tls::StreamFault fault = tls::stream_fault(ec);
    return ImapError::io(std::move(fault.text), std::move(fault.mark));
}

}  // namespace

ResponseStream::ResponseStream(ResponseStream&& o) noexcept
    : session_(o.session_),
      tag_(std::move(o.tag_)),
      wanted_(std::move(o.wanted_)),
      asked_(std::move(o.asked_)),
      pending_(std::move(o.pending_)),
      next_piece_(o.next_piece_),
      finished_(o.finished_),
      deferred_error_(std::move(o.deferred_error_)) {
    // The moved-from stream must let go of the session, or its destructor would clear busy_ and
    // mark the session broken while the new stream is still reading.
    o.session_ = nullptr;
}

ResponseStream::~ResponseStream() {
    if (!session_) return;
    session_->busy_ = false;
    if (!finished_) session_->mark_broken();  // abandoned before its tagged reply
}

bool ResponseStream::wants(Kind k) const { return wanted_.has(k); }

// Taken by value: the text must live in this coroutine's frame while write() works on a view of
// it.
Task<std::optional<ImapError>> ResponseStream::send_line(std::string line) {
    line += "\r\n";
    co_return co_await session_->write(line);
}

Task<StreamEvent> ResponseStream::next() {
    // Without a stop, read_one() cannot answer ReadStopped, so next_event() yields an event here
    // and the dereference below holds.
    auto ev = co_await next_event(nullptr);
    co_return std::move(*ev);
}

Task<std::optional<StreamEvent>> ResponseStream::next_until(const ReadStop& stop) {
    co_return co_await next_event(&stop);
}

Task<std::optional<StreamEvent>> ResponseStream::next_event(const ReadStop* stop) {
    StreamEvent ev;
    // A fresh event has type End, so a call after the end or after an error returns End with a
    // default status and reads nothing.
    if (finished_) co_return ev;
    for (;;) {
        auto got = co_await session_->read_one(true, stop);
        // finished_, busy_ and any deferred error stay as they are, which lets a later call go on
        // with the same command.
        if (std::holds_alternative<ImapSession::ReadStopped>(got)) co_return std::nullopt;
        if (auto* err = std::get_if<ImapError>(&got)) {
            if (err->kind == ImapError::Kind::Parse && session_->usable()) {
                // One unreadable response: read on to the tagged reply, then
                // report it, so the session stays usable for the next command.
                if (!deferred_error_) deferred_error_ = std::move(*err);
                continue;
            }
            finished_ = true;
            session_->mark_broken();
            ev.type = StreamEvent::Type::Error;
            ev.error = std::move(*err);
            co_return ev;
        }
        Response r = std::move(std::get<Response>(got));
        if (r.kind == Kind::Tagged) {
            if (r.tag != tag_) continue;  // not ours
            finished_ = true;
            session_->busy_ = false;
            // The earlier parse error takes the place of the tagged status. The session is in step
            // and no longer busy, so it can take the next command.
            if (deferred_error_) {
                ev.type = StreamEvent::Type::Error;
                ev.error = std::move(*deferred_error_);
                co_return ev;
            }
            ev.type = StreamEvent::Type::End;
            ev.end = std::move(r.status);
            co_return ev;
        }
        // Tested before wants(): a caller that asked for continuations sees one only after the
        // command's own pieces have all gone out.
        if (r.kind == Kind::Continuation && next_piece_ < pending_.size()) {
            // The server takes the literal: send the next piece.
            auto failed = co_await session_->write(pending_[next_piece_++]);
            if (failed) {
                finished_ = true;
                session_->mark_broken();
                ev.type = StreamEvent::Type::Error;
                ev.error = std::move(*failed);
                co_return ev;
            }
            continue;
        }
        // Must run before the filters below, so that counts and capabilities are noted even when
        // the caller did not ask for those kinds.
        session_->note_untagged(r);
        if (r.kind == Kind::Fetch && asked_ && !asked_->covers(r)) continue;  // not about what was asked
        if (wants(r.kind)) {
            ev.type = StreamEvent::Type::Item;
            ev.item = std::move(r);
            co_return ev;
        }
        if (r.kind == Kind::Continuation) {
            // Nothing of ours waits for one: a confused server.
            finished_ = true;
            session_->mark_broken();
            ev.type = StreamEvent::Type::Error;
            ev.error = ImapError::parse("unexpected continuation request");
            co_return ev;
        }
    }
}

PipelineGuard::~PipelineGuard() {
    if (s_) s_->mark_broken();
}

// Leaves busy_ unset, so several commands can go out before their answers are read. A command that
// encodes to more than one piece would have to wait for a continuation between them; it is not
// sent, and only its tag is used up.
Task<std::variant<bool, ImapError>> ImapSession::send_pipelined(const Command& cmd) {
    if (cmd.error()) co_return *cmd.error();
    if (broken_ || busy_) co_return ImapError::connection_lost();
    std::string tag = take_tag();
    auto pieces = cmd.encode(tag, has_capability("LITERAL+"), utf8_accept_);
    if (pieces.size() != 1) co_return false;
    if (auto failed = co_await write(pieces.front())) co_return std::move(*failed);
    co_return true;
}

ImapSession::ImapSession(Transport transport, ParseLimits limits)
    : transport_(std::move(transport)), limits_(limits), framer_(limits) {}

ImapSession::~ImapSession() = default;

// Only a pointer to the clock is kept, so the clock must outlive the session's reads. A second
// call changes the clock and the limit but keeps the token.
void ImapSession::limit_silence(Clock& clock, Duration limit) {
    silence_clock_ = &clock;
    silence_limit_ = limit;
    if (!never_raised_) never_raised_.emplace();
}

// Pads to at least four digits: A0001, A0002, and after A9999 comes A10000.
std::string ImapSession::take_tag() { return fmt::format("A{:04}", next_tag_++); }

// May run twice for one failure, as when write() breaks the session and next_event() then does so
// again.
void ImapSession::mark_broken() {
    broken_ = true;
    transport_.close();
}

bool ImapSession::has_capability(std::string_view cap) const {
    // Before any capability list is seen the answer is no, so start() encodes as if LITERAL+ were
    // absent.
    if (!capabilities_) return false;
    return std::any_of(capabilities_->begin(), capabilities_->end(),
                       [&](const std::string& c) { return ascii_iequals(c, cap); });
}

void ImapSession::note_untagged(const Response& r) {
    if (r.kind == Kind::Capability) capabilities_ = r.words;
    if (r.kind == Kind::Condition && r.status.code && r.status.code->name == "CAPABILITY")
        capabilities_ = r.status.code->list;
    // The first count only sets the base. With 10 known, an EXPUNGE makes it 9 and a following
    // EXISTS 10 counts as an arrival; a jump from 10 to 12 counts once, not twice.
    if (r.kind == Kind::Exists) {
        if (exists_ && r.number > *exists_) ++arrivals_;
        exists_ = r.number;
    }
    // The test for more than zero keeps the unsigned count from wrapping round.
    if (r.kind == Kind::Expunge && exists_ && *exists_ > 0) --*exists_;
    if (r.kind == Kind::Condition && r.status.status == Status::Bye) bye_seen_ = true;
}

Task<std::optional<ImapError>> ImapSession::write(std::string_view bytes) {
    if (broken_) co_return ImapError::connection_lost();
    boost::system::error_code ec;
    co_await transport_.write(bytes, ec);
    if (ec) {
        // Part of the bytes may already be out, so the server could be left inside a half-sent
        // command; nothing more can follow on this connection.
        mark_broken();
        co_return link_error(ec);
    }
    co_return std::nullopt;
}

Task<void> ImapSession::leave_now(std::string_view ending) {
    std::string bytes;
    if (!ending.empty()) bytes.append(ending).append("\r\n");
    const Command c_logout("LOGOUT");
    bytes += c_logout.encode(take_tag(), false, false).front();
    // The result is dropped because the connection closes next, whether or not the write went
    // through.
    auto writing = write(bytes);
    (void)co_await std::move(writing);
    mark_broken();
}

// Skips note_untagged() and the tag check: counts and capabilities in these responses are not
// recorded, and any unreadable one breaks the session, FETCH included.
Task<std::variant<Response, ImapError>> ImapSession::read_response() {
    auto got = co_await read_one(false, nullptr);
    if (auto* err = std::get_if<ImapError>(&got)) co_return std::move(*err);
    co_return std::move(std::get<Response>(got));
}

// Scans what is already buffered before it reads, so responses that arrived together are handed
// out one per call without touching the network. buf_ from start_ on holds the bytes not yet
// consumed.
Task<std::variant<Response, ImapError, ImapSession::ReadStopped>> ImapSession::read_one(bool keep_in_sync,
                                                                                          const ReadStop* stop) {
    if (broken_) co_return ImapError::connection_lost();
    for (;;) {
        std::string_view pending(buf_.data() + start_, buf_.size() - start_);
        auto o = framer_.scan(pending);
        if (o.state == ResponseFramer::State::Complete) {
            auto parsed = parse_response(pending.substr(0, o.length), limits_);
            // Worked out before the buffer is cleared below, since `pending` is a view into it.
            const bool in_step = keep_in_sync && parsed.index() == 1 && is_fetch_frame(pending.substr(0, o.length));
            start_ += o.length;
            framer_.reset();
            // The buffer is emptied only when used up; otherwise start_ just moves on, which
            // spares a shift of the remaining bytes for each small response.
            if (start_ == buf_.size()) {
                buf_.clear();
                start_ = 0;
            }
            if (auto* err = std::get_if<std::string>(&parsed)) {
                // An unreadable FETCH response, framed whole, leaves the stream
                // in step: a command's reader may go on to its tagged reply.
                if (!in_step) mark_broken();
                co_return ImapError::parse(*err);
            }
            co_return std::move(std::get<Response>(parsed));
        }
        if (o.state == ResponseFramer::State::Error) {
            mark_broken();
            co_return ImapError::parse(o.error);
        }
        // Keep only the current response's bytes before reading on.
        if (start_ > 0) {
            buf_.erase(0, start_);
            start_ = 0;
        }
        const std::size_t old = buf_.size();
        // Grows by a whole chunk, then is cut back to what arrived: with 100 bytes held and 20
        // read, 65636 and then 120.
        buf_.resize(old + kReadChunk);
        boost::system::error_code ec;
        std::size_t n = 0;
        bool stopped = false;
        bool silent = false;
        // A caller's stop takes the place of the silence limit; the two are not combined.
        if (stop) {
            auto got = co_await read_some_until(transport_, buf_.data() + old, kReadChunk, *stop);
            n = got.bytes;
            ec = got.error;
            stopped = got.stopped;
        } else if (silence_clock_) {
            // The deadline is set anew for each read, so a slow answer may take longer than the
            // limit in total as long as bytes keep coming.
            const ReadStop silence{*silence_clock_, silence_clock_->steady_now() + silence_limit_, *never_raised_};
            auto got = co_await read_some_until(transport_, buf_.data() + old, kReadChunk, silence);
            n = got.bytes;
            ec = got.error;
            // Bytes that came with the deadline still count as an answer.
            silent = got.stopped && n == 0;
        } else {
            n = co_await transport_.read_some(buf_.data() + old, kReadChunk, ec);
        }
        // Must precede the returns below: the unused tail would otherwise be scanned as server
        // data by the next call.
        buf_.resize(old + n);
        if (silent) {
            // A late answer must never be read as the next command's.
            mark_broken();
            co_return ImapError::io("no answer from the server in time",
                                    {TransportFailure::TimedOut, TransportStep::Exchange, {}});
        }
        // The framer resumes on these bytes at the next read.
        if (stopped && (!ec || ec == asio::error::operation_aborted)) co_return ReadStopped{};
        if (ec) {
            mark_broken();
            // After a BYE the close was announced, so even a reset is reported as a plain lost
            // connection.
            if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
                ec == asio::error::operation_aborted || bye_seen_)
                co_return ImapError::connection_lost();
            // Still a lost connection, told by what cut it.
            if (ec == asio::error::connection_reset)
                co_return ImapError::connection_lost({TransportFailure::Reset, TransportStep::Exchange, {}});
            co_return link_error(ec);
        }
    }
}

Task<std::variant<ResponseStream, ImapError>> ImapSession::start(const Command& cmd, KindSet wanted) {
    if (cmd.error()) co_return *cmd.error();  // refused before anything is sent
    // Its answers are kept to the messages it names, so it must name them as a set.
    auto asked = asked_scope(cmd);
    if (names_messages(cmd) && !asked) co_return ImapError::validate(cmd.verb() + " without a message set");
    if (broken_ || busy_) co_return ImapError::connection_lost();
    std::string tag = take_tag();
    auto pieces = cmd.encode(tag, has_capability("LITERAL+"), utf8_accept_);
    std::string first = std::move(pieces.front());
    pieces.erase(pieces.begin());
    ResponseStream stream(this, std::move(tag), wanted, std::move(asked), std::move(pieces));
    busy_ = true;
    if (auto failed = co_await write(first)) {
        // write() has already broken the session; this only keeps the stream's destructor from
        // treating the command as abandoned while it clears busy_.
        stream.finished_ = true;
        co_return std::move(*failed);
    }
    co_return std::move(stream);
}

// A refusal by the server is not an error here: the Reply carries the tagged status and the caller
// must check ok(). An Error event drops the items gathered so far.
Task<std::variant<Reply, ImapError>> ImapSession::run(const Command& cmd, KindSet wanted) {
    auto started = co_await start(cmd, wanted);
    if (auto* err = std::get_if<ImapError>(&started)) co_return std::move(*err);
    auto& stream = std::get<ResponseStream>(started);
    Reply reply;
    for (;;) {
        StreamEvent ev = co_await stream.next();
        if (ev.type == StreamEvent::Type::Error) co_return std::move(ev.error);
        if (ev.type == StreamEvent::Type::End) {
            reply.status = std::move(ev.end);
            co_return reply;
        }
        reply.items.push_back(std::move(ev.item));
    }
}

}  // namespace velta::imap
