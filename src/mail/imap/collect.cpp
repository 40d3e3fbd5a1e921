/*
 * Sends an IMAP command and gathers its answer into one list, with failures turned into AppError.
 * imap_uid_fetch builds the command, imap_command_collect starts it on the session, and
 * imap_collect takes events from the stream until its end or an error. A caller gets the whole
 * list or an error, not a partial list beside an error.
 */
#include "mail/imap/collect.h"

#include "core/ui_language.h"

namespace velta::imap {

AppError unreadable_reply_error() {
    return AppError::session(std::string(localized("réponse du serveur IMAP illisible",
                                                   "unreadable IMAP server response",
                                                   "unlesbare Antwort des IMAP-Servers")),
                             SessionReason::UnreadableReply);
}

Task<Result<std::vector<Response>>> imap_collect(ResponseStream stream) {
    std::vector<Response> items;
    for (;;) {
        StreamEvent ev = co_await stream.next();
        if (ev.type == StreamEvent::Type::Error) {
            // A transport failure (the silence limit among them) is the
            // connection's error, not an unreadable answer.
            if (ev.error.kind == ImapError::Kind::Io) co_return to_app_error(ev.error);
            co_return unreadable_reply_error();
        }
        if (ev.type == StreamEvent::Type::Item) {
            items.push_back(std::move(ev.item));
            continue;
        }
        if (ev.end.status == Status::Ok) co_return items;
        // Messages expunged meanwhile can make the server end with this NO; the items that did
        // arrive are still kept.
        if (ev.end.status == Status::No && ev.end.code && ev.end.code->name == "EXPUNGEISSUED")
            co_return items;
        co_return imap_error_to_app_error(ImapError::refused(ev.end));
    }
}

Task<Result<std::vector<Response>>> imap_command_collect(ImapSession& s, const Command& cmd,
                                                         KindSet wanted) {
    auto started = co_await s.start(cmd, wanted);
    // The command did not start, so there is no stream to drain.
    if (auto* e = std::get_if<ImapError>(&started)) co_return to_app_error(*e);
    co_return co_await imap_collect(std::move(std::get<ResponseStream>(started)));
}

Task<Result<std::vector<Response>>> imap_uid_fetch(ImapSession& s, const std::vector<std::uint32_t>& uids,
                                                   std::string_view items) {
    auto set = SequenceSet::list(uids);
    auto list = FetchItems::parse(items);
    // An empty `uids`, or one holding 0, ends here before anything is sent: callers get an error
    // for it, not an empty list.
    if (!set || !list) co_return to_app_error(ImapError::validate("uid fetch"));
    Command cmd("UID FETCH");
    cmd.sequence(*set).fetch_items(*list);
    // Awaited here rather than handed on, because `cmd` is a local passed by reference and must
    // outlive the call.
    co_return co_await imap_command_collect(s, cmd, KindSet(Kind::Fetch));
}

}  // namespace velta::imap
