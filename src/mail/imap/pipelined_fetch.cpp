/*
 * Cuts a long UID list into chunks, sends one UID FETCH per chunk and keeps up to `ahead` of them
 * outstanding on the session. The main loop alternates between topping up the queue of sent
 * commands and reading until one of them gets its tagged reply. The queue links the two halves:
 * its front is the chunk whose items are taken to be arriving, and tags decide which chunk has
 * ended. Stopping early still drains the queue before returning.
 */
#include "mail/imap/pipelined_fetch.h"

#include <algorithm>
#include <deque>
#include <string>

#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "mail/imap/collect.h"

namespace velta::imap {

namespace {

struct Outstanding {
    std::string tag;
    std::size_t index = 0;
    bool unreadable = false;  // an item of its answer could not be read
};

// Either `lost` is set and the other two keep their defaults, or `done` has been taken out of the
// queue and `status` is its tagged reply.
struct ChunkRead {
    std::optional<ImapError> lost;  // the session cannot go on
    Outstanding done;
    StatusReply status;
};

AppError no_answer_error() {
    return AppError::session(std::string(localized("pas de réponse du serveur IMAP", "no answer from the IMAP server",
                                                   "keine Antwort vom IMAP-Server")),
                             SessionReason::Transport);
}

// Reads up to the next tagged reply of an outstanding command, handing the
// FETCH items over as the answer of the oldest one.
Task<ChunkRead> read_to_next_end(ImapSession& s, std::deque<Outstanding>& open, bool keep_items,
                                 const std::function<void(std::size_t, Response&)>& on_item) {
    // `open` must hold at least one command, since front() is used below without a check; the
    // caller leaves its loop before reading when the queue is empty.
    ChunkRead out;
    for (;;) {
        auto got = co_await s.read_pipelined();
        if (auto* err = std::get_if<ImapError>(&got)) {
            if (err->kind == ImapError::Kind::Parse && s.usable()) {
                // An unreadable item spoils only the oldest chunk while the session can go on.
                // Reading continues because that chunk's tagged reply is still to come.
                open.front().unreadable = true;
                continue;
            }
            out.lost = std::move(*err);
            co_return out;
        }
        Response& r = std::get<Response>(got);
        if (r.kind == Kind::Tagged) {
            // Looked up by tag rather than taken from the front, so a later command may finish
            // before an earlier one.
            auto it = std::find_if(open.begin(), open.end(), [&](const Outstanding& o) { return o.tag == r.tag; });
            if (it == open.end()) continue;  // not ours
            out.done = std::move(*it);
            out.status = std::move(r.status);
            open.erase(it);
            co_return out;
        }
        if (r.kind == Kind::Continuation) {
            out.lost = ImapError::parse("unexpected continuation request");
            co_return out;
        }
        if (r.kind == Kind::Fetch && keep_items) on_item(open.front().index, r);
    }
}

}  // namespace

Task<Result<Unit>> imap_pipelined_uid_fetch(ImapSession& s, PipelinedFetch fetch,
                                            std::function<void(std::size_t, Response&)> on_item,
                                            std::function<bool(const FetchChunkEnd&)> on_end) {
    // The list and the clock are held by pointer and used without a null check, so both must be
    // set and outlive the task.
    const std::vector<std::uint32_t>& uids = *fetch.uids;
    const auto items = FetchItems::parse(fetch.items);
    if (!items || fetch.chunk == 0) co_return to_app_error(ImapError::validate("uid fetch"));
    // Rounded up: 1001 UIDs in chunks of 500 give (1001 + 499) / 500 = 3, the last chunk holding
    // one UID. An empty list gives 0, and the call succeeds without sending anything.
    const std::size_t chunks = (uids.size() + fetch.chunk - 1) / fetch.chunk;
    std::deque<Outstanding> open;
    std::size_t next = 0;
    bool stopping = false;
    bool bad_set = false;
    PipelineGuard guard(s);
    for (;;) {
        // An `ahead` of 0 counts as 1; otherwise nothing would be sent and the loop would end at
        // once as if finished.
        while (!stopping && next < chunks && open.size() < std::max<std::size_t>(fetch.ahead, 1)) {
            const auto from = uids.begin() + static_cast<std::ptrdiff_t>(next * fetch.chunk);
            const auto to = uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), (next + 1) * fetch.chunk));
            auto set = SequenceSet::list(std::vector<std::uint32_t>(from, to));
            if (!set) {
                // Nothing of this chunk is sent; what is under way is read first.
                stopping = bad_set = true;
                break;
            }
            Command cmd("UID FETCH");
            cmd.sequence(*set).fetch_items(*items);
            auto sent = co_await s.send_pipelined_tagged(cmd);
            if (auto* e = std::get_if<ImapError>(&sent)) co_return to_app_error(*e);
            if (std::get<std::string>(sent).empty()) co_return to_app_error(ImapError::validate("uid fetch"));
            open.push_back({std::move(std::get<std::string>(sent)), next++, false});
        }
        if (open.empty()) break;
        auto reading = read_to_next_end(s, open, !stopping, on_item);
        // The limit starts anew for each tagged reply awaited, also while draining after a stop.
        auto read = co_await with_timeout(*fetch.clock, fetch.chunk_limit, std::move(reading));
        if (!read) co_return no_answer_error();  // the guard leaves the session unusable
        if (read->lost) co_return unreadable_reply_error();
        // While draining, a finished chunk is only taken off the queue: its items were not handed
        // over, so on_end is not told of it either.
        if (stopping) continue;
        FetchChunkEnd end;
        end.index = read->done.index;
        // An unreadable item outweighs the status, even OK. A NO with EXPUNGEISSUED counts as
        // success, because it tells of messages expunged meanwhile and the items that did arrive
        // are still good.
        const StatusReply& st = read->status;
        if (read->done.unreadable)
            end.error = unreadable_reply_error();
        else if (st.status != Status::Ok && !(st.status == Status::No && st.code && st.code->name == "EXPUNGEISSUED"))
            end.error = imap_error_to_app_error(ImapError::refused(st));
        if (!on_end(end)) stopping = true;
    }
    // Reached only with the queue empty, so no reply to these commands is left in the stream for
    // the next command to trip over.
    guard.done();
    if (bad_set) co_return to_app_error(ImapError::validate("uid fetch"));
    co_return Unit{};
}

}  // namespace velta::imap
