/*
 * Reads Gmail message and thread ids for a list of UIDs with a single UID FETCH. It checks the
 * server's capabilities, sends the command and hands the response stream to the reader under a
 * time limit. An empty list can be a success, so callers cannot tell from it whether the extension
 * is absent.
 */
#include "mail/imap/gmail_ids.h"

#include "core/with_timeout.h"
#include "mail/imap/mailbox_commands.h"

namespace velta::mail {

using namespace imap;

Task<bool> imap_has_gmail_extensions(ImapSession& s) {
    auto caps = co_await imap_capability(s);
    // On a failed CAPABILITY the variant holds no list, and the pointer is null.
    auto* list = std::get_if<std::vector<std::string>>(&caps);
    if (!list) co_return false;
    for (const auto& c : *list)
        if (c == "X-GM-EXT-1") co_return true;
    co_return false;
}

Task<Result<std::vector<GmailIds>>> read_gmail_ids(ResponseStream& stream, std::size_t asked) {
    std::vector<GmailIds> out;
    // The number asked only sizes the buffer; the tagged reply ends the loop, however many items
    // came.
    out.reserve(asked);
    for (;;) {
        StreamEvent ev = co_await stream.next();
        if (ev.type == StreamEvent::Type::Error) {
            if (ev.error.kind == ImapError::Kind::ConnectionLost)
                co_return AppError::imap("connexion fermée pendant X-GM-THRID");
            co_return AppError::io(ev.error.text());
        }
        if (ev.type == StreamEvent::Type::End) {
            if (ev.end.status == Status::Ok) co_return out;
            // Indexed by the numeric value of Status, so the order must follow that enum.
            static constexpr std::string_view names[] = {"Ok", "No", "Bad", "PreAuth", "Bye"};
            co_return AppError::imap("X-GM-THRID refusé : " +
                                     std::string(names[static_cast<int>(ev.end.status)]));
        }
        const FetchData& f = ev.item.fetch;
        // A FETCH lacking one of the three items is skipped, such as a flag update the server sent
        // unasked.
        if (f.uid && f.gm_msgid && f.gm_thrid) out.push_back(GmailIds{*f.gm_msgid, *f.uid, *f.gm_thrid});
    }
}

Task<Result<std::vector<GmailIds>>> fetch_gmail_ids(ImapSession& s, Clock& clock,
                                                    std::vector<std::uint32_t> uids) {
    if (uids.empty()) co_return std::vector<GmailIds>{};
    if (!co_await imap_has_gmail_extensions(s)) co_return std::vector<GmailIds>{};
    auto set = SequenceSet::list(uids);
    // The UID FETCH has not been sent yet, so this error leaves nothing outstanding.
    if (!set) co_return to_app_error(ImapError::validate("UID 0"));
    Command cmd("UID FETCH");
    cmd.sequence(*set).fetch_items(*FetchItems::parse("(UID X-GM-MSGID X-GM-THRID)"));
    auto started = co_await s.start(cmd, KindSet(Kind::Fetch));
    if (auto* e = std::get_if<ImapError>(&started)) co_return to_app_error(*e);
    auto& stream = std::get<ResponseStream>(started);
    auto reading = read_gmail_ids(stream, uids.size());
    auto done = co_await with_timeout(clock, kGmailIdsLimit, std::move(reading));
    // Two layers of result: an empty outer one is the time-out, while the inner one holds the ids
    // or the reader's own error.
    if (!done) {
        s.mark_broken();  // the UID FETCH is still outstanding
        co_return AppError::imap("X-GM-THRID : pas de réponse");
    }
    co_return std::move(*done);
}

}  // namespace velta::mail
