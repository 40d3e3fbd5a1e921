/*
 * Puts a copy of a sent message into the account's Sent folder over IMAP, unless the provider does
 * so by itself. imap_copy_to_sent checks the provider first, then runs append_to_sent_folder under
 * a time limit and turns a timeout or an error into a logged Failed outcome. The inner task
 * connects, lists the folders, picks one, looks there for the Message-ID and appends only when it
 * is not found.
 */
#include "mail/imap/sent_copy.h"

#include "core/log.h"
#include "core/with_timeout.h"
#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/folder_roles.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"

namespace velta::imap {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::imap";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// Goes by the provider name, then by the SMTP host and its parent domains. "SMTP.Office365.com."
// loses its dot and capitals and matches; "notgmail.com" does not, because the character before
// the suffix must be a dot.
bool provider_saves_sent_copy(const Account& account) {
    if (account.provider && (*account.provider == "google" || *account.provider == "microsoft")) return true;
    std::string host(trim(account.smtp_host));
    while (!host.empty() && host.back() == '.') host.pop_back();
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::string_view domains[] = {"gmail.com", "googlemail.com", "office365.com", "outlook.com"};
    for (auto d : domains) {
        if (host == d) return true;
        if (host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
            host[host.size() - d.size() - 1] == '.')
            return true;
    }
    return false;
}

std::vector<std::pair<std::string, bool>> sent_folder_candidates(const std::vector<ListEntry>& listed) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& e : listed) {
        if (e.has_attribute("\\Noselect")) continue;
        out.emplace_back(e.name, e.has_attribute("\\Sent"));
    }
    return out;
}

std::optional<std::string> message_id_search_query(std::string_view message_id) {
    auto id = trim(message_id);
    if (id.empty()) return std::nullopt;
    // Refuses inner spaces, control characters, quotes and backslashes, so the id fits a quoted
    // string without escaping. Bytes above 127 fail too, whether char is signed or not.
    for (char c : id)
        if (c < '!' || c > '~' || c == '\\' || c == '"') return std::nullopt;
    return "HEADER Message-ID \"" + std::string(id) + "\"";
}

// ctx, account and secret are references kept across suspensions, so they must outlive the task;
// the two strings are owned by it.
Task<Result<SentCopyOutcome>> append_to_sent_folder(const tls::ConnectionContext& ctx, const Account& account,
                                                    const LoginSecret& secret, std::string message_id,
                                                    std::string raw) {
    auto connected = co_await imap_connect(ctx, account, secret);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    Command list("LIST");
    list.quoted("").keyword("*");
    auto listed = co_await imap_command_collect(s, list, KindSet(Kind::List));
    if (!listed) co_return std::move(listed).error();
    std::vector<ListEntry> entries;
    for (auto& r : *listed) entries.push_back(std::move(r.list));
    auto candidates = sent_folder_candidates(entries);
    // The first folder marked \Sent wins, in the server's order. Names are compared only when no
    // folder carries the mark.
    std::optional<std::string> sent;
    for (auto& [name, marked] : candidates)
        if (marked && !sent) sent = name;
    if (!sent)
        for (auto& [name, marked] : candidates)
            if (!sent && folder_role_from_name(name) == FolderRole::Sent) sent = name;
    if (!sent) {
        co_await imap_logout(s);
        co_return SentCopyOutcome::NoSentFolder;
    }
    const auto mailbox = MailboxName::wire(*sent);
    // Only the validity of the id matters here; without a usable one the message is appended with
    // no duplicate check. The folder is selected first because UID SEARCH works on the selected
    // mailbox.
    if (message_id_search_query(message_id)) {
        auto selected = co_await imap_select(s, mailbox);
        if (!selected) co_return std::move(selected).error();
        Command search("UID SEARCH");
        search.keyword("HEADER Message-ID").quoted(std::string(trim(message_id)));
        auto found = co_await imap_uid_search(s, search);
        if (!found) co_return std::move(found).error();
        if (!found->empty()) {
            co_await imap_logout(s);
            co_return SentCopyOutcome::AlreadyPresent;
        }
    }
    // Marked \Seen so the user's own message does not show up as unread.
    auto appended = co_await imap_append(s, mailbox, FlagList::parse("\\Seen"), std::move(raw));
    if (!appended) co_return std::move(appended).error();
    co_await imap_logout(s);
    co_return SentCopyOutcome::Saved;
}

Task<SentCopyOutcome> imap_copy_to_sent(const tls::ConnectionContext& ctx, const Account& account,
                                        const LoginSecret& secret, std::string message_id, std::string raw) {
    if (provider_saves_sent_copy(account)) co_return SentCopyOutcome::ProviderSaves;
    auto work = append_to_sent_folder(ctx, account, secret, std::move(message_id), std::move(raw));
    auto done = co_await with_timeout(*ctx.clock, kSentCopyLimit, std::move(work));
    if (!done) {
        log::warn(kLog, "copie dans Envoyés — délai dépassé ({})", account.email);
        co_return SentCopyOutcome::Failed;
    }
    // Two layers are unwrapped: the outer one is empty on timeout, the inner one holds the error
    // from the append task.
    if (!*done) {
        log::warn(kLog, "copie dans Envoyés impossible ({}): {}", account.email, done->error().text());
        co_return SentCopyOutcome::Failed;
    }
    co_return **done;
}

}  // namespace velta::imap
