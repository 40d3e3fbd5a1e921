/*
 * Moves a message back from one IMAP folder to another, finding it by Message-ID because its UID
 * in the source folder is not known to the caller. The body checks its arguments, signs in,
 * selects the source folder, searches, confirms the candidates' own headers and moves one match.
 * The answer is true when a message was moved and false when there was nothing to move; a failed
 * connection, search or move is an error.
 */
#include "commands/restore_commands.h"

#include <algorithm>

#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/message_id.h"
#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/fetch_sections.h"
#include "mail/imap/header_helpers.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/move_message.h"

namespace velta::commands {

namespace {

// Compares without regard to case: setting bit 0x20 turns 'M' (0x4D) into 'm' (0x6D) and leaves
// 'm' alone. The length test comes first, so the four indexes are in range.
bool has_move(const std::vector<std::string>& caps) {
    return std::any_of(caps.begin(), caps.end(), [](const std::string& c) {
        return c.size() == 4 && (c[0] | 0x20) == 'm' && (c[1] | 0x20) == 'o' && (c[2] | 0x20) == 'v' &&
               (c[3] | 0x20) == 'e';
    });
}

// The Message-ID of each UID, read with a peek of that one header.
Task<Result<std::vector<std::pair<std::uint32_t, std::string>>>> message_ids_of(imap::ImapSession& s,
                                                                               const std::vector<std::uint32_t>& uids) {
    auto set = imap::SequenceSet::list(uids);
    auto items = imap::FetchItems::parse("(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
    // An empty or otherwise unusable UID list stops here, before a command is sent.
    if (!set || !items) co_return AppError::invalid("uid");
    imap::Command fetch("UID FETCH");
    fetch.sequence(*set).fetch_items(*items);
    auto collecting = imap::imap_command_collect(s, fetch, imap::KindSet(imap::Kind::Fetch));
    auto replies = co_await std::move(collecting);
    if (!replies) co_return std::move(replies).error();
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (const auto& r : *replies) {
        // A server may send FETCH data that was not asked for, such as a flag change without a
        // UID; it cannot be matched to a candidate and is skipped.
        if (!r.fetch.uid) continue;
        const std::string* block = imap::header_block_of(r.fetch);
        if (!block) continue;
        // Normalized the same way as the wanted id, so the caller can compare the two as plain
        // strings.
        out.emplace_back(*r.fetch.uid, normalize_message_id(imap::header_value(*block, "Message-ID")));
    }
    co_return out;
}

}  // namespace

// Gives the id in the form used for the search, or nothing when it cannot be searched. An id that
// normalizes to a@b becomes <a@b>. Spaces, control characters and non-ASCII bytes are refused, as
// are quotes and backslashes, which have a meaning inside a quoted IMAP string, and inner angle
// brackets.
std::optional<std::string> restore_search_id(std::string_view message_id) {
    std::string id = normalize_message_id(message_id);
    if (id.empty()) return std::nullopt;
    for (unsigned char c : id)
        if (c < 33 || c > 126 || c == '\\' || c == '"' || c == '<' || c == '>') return std::nullopt;
    return "<" + id + ">";
}

Task<Result<bool>> restore_email_body(MailEnv env, RestoreRequest request) {
    if (auto checked = check_folder_argument("from", request.from); !checked.ok()) co_return checked.error();
    if (auto checked = check_folder_argument("to", request.to); !checked.ok()) co_return checked.error();
    auto loading = load_account(env, request.account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    if (account->protocol == IncomingProtocol::Pop3) co_return false;
    auto asking = env.credentials(*account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    // The header search matches substrings: the id is searched with its
    // brackets, and the chosen message's own Message-ID is checked before
    // it is moved, so a short id cannot move another message.
    const auto wanted = restore_search_id(request.message_id);
    // Decided before connecting, so an unusable id costs no network traffic.
    if (!wanted) co_return false;
    const std::string bare = normalize_message_id(*wanted);

    auto connecting = imap::imap_connect(env.tls, *account, *secret);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    auto asking_caps = imap::imap_capability(s);
    auto caps = co_await std::move(asking_caps);
    // A failed capability request is not fatal: the flag is false and the move is told that the
    // server does not offer MOVE.
    const bool move = std::holds_alternative<std::vector<std::string>>(caps) &&
                      has_move(std::get<std::vector<std::string>>(caps));
    const auto from = imap::MailboxName::wire(request.from);
    auto selecting = imap::imap_select(s, from);
    // A UID search covers the selected mailbox, and the UIDs it returns hold there, so the select
    // has to come first and stay in force until the move.
    auto selected = co_await std::move(selecting);
    if (!selected) co_return std::move(selected).error();
    imap::Command search("UID SEARCH");
    search.keyword("HEADER Message-ID").quoted(*wanted);
    auto searching = imap::imap_uid_search(s, search);
    auto found = co_await std::move(searching);
    if (!found) co_return std::move(found).error();
    std::optional<std::uint32_t> chosen;
    if (!found->empty()) {
        auto reading = message_ids_of(s, *found);
        auto ids = co_await std::move(reading);
        if (!ids) co_return std::move(ids).error();
        // Among exact matches the highest UID wins, which is the copy added last to the folder:
        // for matches 12, 40 and 31 the message 40 is moved and the others stay.
        for (const auto& [uid, id] : *ids)
            if (id == bare && (!chosen || uid > *chosen)) chosen = uid;
    }
    if (chosen) {
        auto moving = imap::imap_move_message(s, *chosen, request.to, move);
        auto moved = co_await std::move(moving);
        if (!moved) co_return std::move(moved).error();
    }
    // Reached with or without a match; the error returns above leave without a logout.
    co_await imap::imap_logout(s);
    co_return chosen.has_value();
}

Task<void> restore_email(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    RestoreRequest r;
    auto account = read_arg_or_answer<std::string>(call, "accountId");
    if (!account) co_return;
    auto from = read_arg_or_answer<std::string>(call, "from");
    if (!from) co_return;
    auto id = read_arg_or_answer<std::string>(call, "messageId");
    if (!id) co_return;
    auto to = read_arg_or_answer<std::string>(call, "to");
    if (!to) co_return;
    r.account_id = std::move(*account);
    r.from = std::move(*from);
    r.message_id = std::move(*id);
    r.to = std::move(*to);
    auto task = restore_email_body(mail_env(app, *state), std::move(r));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
