/*
 * Stores what the content of a mail was found to carry in mail_extras, keyed by account, folder
 * and UID, and reads it back for single mails, conversations and invitations. A UID can come to
 * stand for another mail, so a row also holds the normalized Message-ID, and the lookups for one
 * mail trust the row only when guard_holds accepts it. Saving copies the method, event UID and
 * reaction target out of the parsed records into columns, which the list queries select on. Those
 * queries take sender and time from emails_cache. Stored JSON that does not read back counts as
 * absent, while database errors go to the caller.
 */
#include "storage/db/mail_extras.h"

#include <algorithm>
#include <unordered_set>

#include "core/message_id.h"
#include "json/convert.h"
#include "json/parse.h"
#include "conversations/reactions.h"
#include "text/normalize_address.h"
#include "text/unicode_text.h"

namespace velta::storage {

namespace {

// No id stays no id, which keeps a mail without Message-ID apart from one whose id normalizes to
// an empty string. Ids are stored in this form, so every comparison with a stored id has to go
// through the same normalization.
std::optional<std::string> key_form(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    return normalize_message_id(*id);
}

// The stored row belongs to this mail: both without Message-ID, or the same one.
bool guard_holds(const std::optional<std::string>& mail_id, const std::optional<std::string>& stored) {
    // Only the mail's side is normalized, because db_save_mail_extras_row has already stored the
    // other side through key_form. Two absent ids compare equal, so a caller must know that a row
    // exists before it asks: with no row at all the stored id is absent too.
    return key_form(mail_id) == stored;
}

// A missing or unreadable list gives an empty one instead of an error, so one damaged row does not
// fail the whole listing in db_list_reactions.
std::vector<std::string> read_emoji(const std::optional<std::string>& text) {
    if (!text) return {};
    auto v = json::from_text<std::vector<std::string>>(*text);
    return v.ok() ? std::move(*v) : std::vector<std::string>{};
}

// Takes the connection instead of the Db, so it runs under the hold its caller already has. No
// matching row is an empty optional and not an error. The row is returned whoever it belongs to;
// comparing the Message-ID is left to the caller.
Result<std::optional<MailExtrasRow>> get_row(Connection& c, std::string_view account_id, std::string_view folder,
                                             std::uint32_t uid) {
    return c.query_opt("SELECT message_id, calendar, reaction, target_id FROM mail_extras WHERE account_id = ?1 AND "
                       "folder = ?2 AND uid = ?3",
                       {account_id, folder, uid}, [](const Row& r) -> Result<MailExtrasRow> {
                           // The column numbers follow the order of the SELECT list, so a change
                           // to one needs the same change to the other.
                           MailExtrasRow x;
                           VELTA_ASSIGN_OR_RETURN(x.message_id, r.opt_text(0));
                           VELTA_ASSIGN_OR_RETURN(x.calendar, r.opt_text(1));
                           VELTA_ASSIGN_OR_RETURN(x.reaction, r.opt_text(2));
                           VELTA_ASSIGN_OR_RETURN(x.target_id, r.opt_text(3));
                           return x;
                       });
}

// An invitation's stored JSON form; none when it does not read back.
std::optional<CalendarInvite> read_invite(std::string_view text) {
    auto r = json::from_text<CalendarInvite>(text);
    if (!r.ok()) return std::nullopt;
    return std::move(*r);
}

}  // namespace

// Either sign is enough, since a calendar file may come under a general type: "Invite.ICS" sent as
// application/octet-stream counts through its name. The type is compared whole and the name by its
// ending, both in lower case. db_calendar_candidates narrows its rows in SQL by words these three
// tests contain, so a new test here needs a matching pattern there.
bool is_calendar_attachment(std::string_view name, std::string_view mime) {
    const std::string m = mail::ascii_lower(mime);
    return m == "text/calendar" || m == "application/ics" || mail::ascii_lower(name).ends_with(".ics");
}

Result<std::optional<MailExtrasRow>> db_get_mail_extras_row(Db& db, std::string_view account_id,
                                                             std::string_view folder, std::uint32_t uid) {
    return db.with_connection([&](Connection& c) { return get_row(c, account_id, folder, uid); });
}

Result<bool> db_mail_extras_for_email(Db& db, std::string_view account_id, std::string_view folder,
                                      const EmailDetail& mail) {
    VELTA_ASSIGN_OR_RETURN(auto row, db_get_mail_extras_row(db, account_id, folder, mail.uid));
    // A row of this very mail means its content was examined, whatever was found. A row left by
    // another mail under the same UID does not count, and the attachments decide as if there were
    // no row.
    if (row && guard_holds(mail.message_id, row->message_id)) return false;
    return std::any_of(mail.attachments.begin(), mail.attachments.end(),
                       [](const Attachment& a) { return is_calendar_attachment(a.name, a.mime); });
}

Result<EmailDetail> db_apply_mail_extras(Db& db, std::string_view account_id, std::string_view folder,
                                         EmailDetail detail) {
    VELTA_ASSIGN_OR_RETURN(auto row, db_get_mail_extras_row(db, account_id, folder, detail.uid));
    // Without a row for this mail the detail keeps the invitation and reaction it came with. Past
    // this point the row replaces both, so a column that is NULL clears the field.
    if (!row || !guard_holds(detail.message_id, row->message_id)) return detail;
    detail.calendar = row->calendar ? read_invite(*row->calendar) : std::nullopt;
    detail.reaction.reset();
    if (row->reaction) {
        // A reaction whose emoji list does not parse is left out entirely, so the detail never
        // carries a target without a readable list.
        auto emoji = json::from_text<std::vector<std::string>>(*row->reaction);
        if (emoji.ok()) detail.reaction = MailReaction{std::move(*emoji), row->target_id};
    }
    return detail;
}

// Writes a row with the key alone, which takes the mail out of db_list_unexamined_by_kind, where
// the existence of a row is all that counts. OR IGNORE leaves a row that is already there
// untouched, so marking cannot wipe extras saved before. The Message-ID stays NULL, so guard_holds
// accepts such a row only for a mail that has no id.
Result<> db_mark_mail_examined(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("INSERT OR IGNORE INTO mail_extras (account_id, folder, uid) VALUES (?1, ?2, ?3)",
                            {account_id, folder, uid}));
        return ok();
    });
}

Result<> db_save_mail_extras(Db& db, std::string_view account_id, std::string_view folder, const EmailDetail& mail) {
    return db.with_connection([&](Connection& c) { return db_save_mail_extras_row(c, account_id, folder, mail); });
}

// Works on the caller's connection and opens no transaction of its own. The new row takes the
// place of an earlier one with the same key as a whole: a mail saved without an invitation also
// loses the invitation columns stored before.
Result<> db_save_mail_extras_row(Connection& c, std::string_view account_id, std::string_view folder,
                                 const EmailDetail& mail) {
    std::string kind;
    // A reaction wins over a calendar answer when a mail has both. A REPLY that carries a comment
    // gets no kind, so it is treated like a mail with text of its own; a REQUEST gets none either.
    if (mail.reaction) kind = "reaction";
    else if (mail.calendar && mail.calendar->method == "REPLY" && !mail.calendar->comment)
        kind = "calendar-reply";
    const auto message_id = key_form(mail.message_id);
    std::optional<std::string> calendar, method, event_uid, reaction, target;
    if (mail.calendar) {
        // The JSON keeps the full invitation for read_invite. Method and UID are stored beside it
        // because db_list_calendar_replies and db_get_calendar_request select on them in SQL.
        calendar = json::to_text(*mail.calendar);
        method = mail.calendar->method;
        event_uid = mail.calendar->uid;
    }
    if (mail.reaction) {
        reaction = json::to_text(mail.reaction->emoji);
        // The target goes through the same normalization as the ids that db_list_reactions looks
        // for; stored raw, it could miss its message.
        target = key_form(mail.reaction->target);
    }
    // The content turned out to be neither of the two kinds, so a cached row that was marked as
    // one loses the mark. The IN list protects every other kind from being cleared.
    if (kind.empty())
        VELTA_TRY(c.execute("UPDATE emails_cache SET kind = NULL WHERE account_id = ?1 AND folder = ?2 AND uid = ?3 "
                            "AND kind IN ('reaction', 'calendar-reply')",
                            {account_id, folder, mail.uid}));
    VELTA_TRY(c.execute("INSERT OR REPLACE INTO mail_extras (account_id, folder, uid, message_id, calendar, method, "
                        "event_uid, reaction, target_id, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                        {account_id, folder, mail.uid, message_id, calendar, method, event_uid, reaction, target, kind}));
    return ok();
}

// The target is normalized before it is stored, because db_list_reactions compares it with
// normalized ids. Both values are made before the connection is taken, which keeps the hold short.
Result<> db_save_sent_reaction(Db& db, std::string_view account_id, std::string_view target_id,
                               const std::vector<std::string>& emoji, std::int64_t at) {
    const std::string target = normalize_message_id(target_id);
    const std::string list = json::to_text(emoji);
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO reactions_sent (account_id, target_id, emoji, at) VALUES (?1, ?2, ?3, ?4)",
                            {account_id, target, list, at}));
        return ok();
    });
}

Result<std::vector<ReactionEntry>> db_list_reactions(Db& db, std::string_view account_id, std::string_view own_address,
                                                     const std::vector<std::string>& message_ids) {
    // Duplicate ids fall together here and ids that normalize to nothing are dropped. If none
    // remain, the answer is empty and the database is not touched.
    std::unordered_set<std::string> wanted;
    for (const auto& id : message_ids) {
        auto k = normalize_message_id(id);
        if (!k.empty()) wanted.insert(std::move(k));
    }
    if (wanted.empty()) return std::vector<ReactionEntry>{};
    VELTA_ASSIGN_OR_RETURN(auto entries, db.with_connection([&](Connection& c) -> Result<std::vector<ReactionEntry>> {
        std::vector<ReactionEntry> out;
        // The inner join drops a reaction whose mail is no longer cached, since its sender would
        // be unknown. The query returns all reactions of the account, and the set picks the wanted
        // targets in the callback.
        VELTA_TRY(c.for_each_row(
            "SELECT x.target_id, x.reaction, c.from_addr, c.from_name, COALESCE(c.received_at, 0) FROM mail_extras x "
            "JOIN emails_cache c ON c.account_id = x.account_id AND c.folder = x.folder AND c.uid = x.uid "
            "WHERE x.account_id = ?1 AND x.target_id IS NOT NULL AND x.reaction IS NOT NULL",
            {account_id}, [&](const Row& r) -> Result<> {
                VELTA_ASSIGN_OR_RETURN(std::string target, r.text(0));
                VELTA_ASSIGN_OR_RETURN(auto from, r.opt_text(2));
                if (!wanted.count(target) || !from) return ok();
                VELTA_ASSIGN_OR_RETURN(auto reaction, r.opt_text(1));
                VELTA_ASSIGN_OR_RETURN(auto name, r.opt_text(3));
                VELTA_ASSIGN_OR_RETURN(auto at, r.int64(4));
                out.push_back({std::move(target), read_emoji(reaction), std::move(*from), std::move(name), at});
                return ok();
            }));
        // Reactions sent from here have no cached mail to join, so the caller's own address stands
        // in as the sender and there is no name. They go into the same list as the received ones,
        // and reduce_reactions then sees both together.
        VELTA_TRY(c.for_each_row("SELECT target_id, emoji, at FROM reactions_sent WHERE account_id = ?1", {account_id},
                                 [&](const Row& r) -> Result<> {
                                     VELTA_ASSIGN_OR_RETURN(std::string target, r.text(0));
                                     if (!wanted.count(target)) return ok();
                                     VELTA_ASSIGN_OR_RETURN(auto emoji, r.opt_text(1));
                                     VELTA_ASSIGN_OR_RETURN(auto at, r.int64(2));
                                     out.push_back({std::move(target), read_emoji(emoji), std::string(own_address),
                                                    std::nullopt, at});
                                     return ok();
                                 }));
        return out;
    }));
    return mail::reduce_reactions(std::move(entries));
}

Result<std::vector<std::pair<std::string, std::uint32_t>>> db_list_unexamined_by_kind(
    Db& db, std::string_view account_id, std::string_view kind,
    const std::optional<std::vector<std::string>>& message_ids, std::size_t limit) {
    // No list at all means no filter, while an empty list is a filter that lets nothing through.
    std::unordered_set<std::string> filter;
    if (message_ids)
        for (const auto& id : *message_ids) filter.insert(normalize_message_id(id));
    using Out = std::vector<std::pair<std::string, std::uint32_t>>;
    return db.with_connection([&](Connection& c) -> Result<Out> {
        VELTA_ASSIGN_OR_RETURN(
            Statement st,
            c.prepare("SELECT c.folder, c.uid, c.in_reply_to FROM emails_cache c WHERE c.account_id = ?1 AND c.kind = ?2 "
                      "AND NOT EXISTS (SELECT 1 FROM mail_extras x WHERE x.account_id = c.account_id AND x.folder = "
                      "c.folder AND x.uid = c.uid) ORDER BY c.received_at DESC"));
        VELTA_TRY(st.bind({account_id, kind}));
        Out out;
        // The limit counts accepted rows and therefore cannot move into the SQL. With a limit of 2
        // and the newest of three mails answering some other message, the loop skips it and
        // returns the next two; LIMIT 2 in the query would have given one. A limit of 0 returns
        // before the first step.
        while (out.size() < limit) {
            VELTA_ASSIGN_OR_RETURN(bool has, st.step());
            if (!has) break;
            Row r = st.row();
            if (message_ids) {
                VELTA_ASSIGN_OR_RETURN(auto irt, r.opt_text(2));
                // A mail without In-Reply-To cannot be tied to any of the wanted messages, so it
                // is skipped when a filter is set.
                if (!irt || !filter.count(normalize_message_id(*irt))) continue;
            }
            VELTA_ASSIGN_OR_RETURN(std::string folder, r.text(0));
            VELTA_ASSIGN_OR_RETURN(std::int64_t uid, r.int64(1));
            out.emplace_back(std::move(folder), static_cast<std::uint32_t>(uid));
        }
        return out;
    });
}

Result<std::optional<std::string>> db_get_calendar_answer(Db& db, std::string_view account_id, std::string_view event_uid) {
    return db.with_connection([&](Connection& c) {
        return c.query_opt("SELECT partstat FROM calendar_answers WHERE account_id = ?1 AND event_uid = ?2",
                           {account_id, event_uid}, col0_text);
    });
}

// The event UID and the answer are stored as given, without normalization, so
// db_get_calendar_answer has to be asked with the same UID text.
Result<> db_save_calendar_answer(Db& db, std::string_view account_id, std::string_view event_uid,
                                 std::string_view partstat, std::int64_t at) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO calendar_answers (account_id, event_uid, partstat, at) VALUES (?1, ?2, ?3, ?4)",
                            {account_id, event_uid, partstat, at}));
        return ok();
    });
}

Result<std::vector<AttendeeReply>> db_list_calendar_replies(Db& db, std::string_view account_id,
                                                            std::string_view event_uid) {
    VELTA_ASSIGN_OR_RETURN(auto replies, db.with_connection([&](Connection& c) -> Result<std::vector<AttendeeReply>> {
        std::vector<AttendeeReply> out;
        // The left join keeps replies whose mail has left the cache. They come with time 0 and no
        // sender, so they sort as the oldest and lose to any dated answer of the same attendee.
        VELTA_TRY(c.for_each_row(
            "SELECT x.calendar, COALESCE(c.received_at, 0), c.from_addr FROM mail_extras x LEFT JOIN emails_cache c ON "
            "c.account_id = x.account_id AND c.folder = x.folder AND c.uid = x.uid WHERE x.account_id = ?1 AND "
            "x.event_uid = ?2 AND x.method = 'REPLY'",
            {account_id, event_uid}, [&](const Row& r) -> Result<> {
                VELTA_ASSIGN_OR_RETURN(auto calendar, r.opt_text(0));
                VELTA_ASSIGN_OR_RETURN(auto at, r.int64(1));
                VELTA_ASSIGN_OR_RETURN(auto from, r.opt_text(2));
                if (!calendar) return ok();
                auto invite = read_invite(*calendar);
                if (!invite) return ok();
                // Only attendees with a stated answer count. The pointers refer into invite, which
                // lives until the end of this callback; what is kept is copied out.
                std::vector<const CalPerson*> answering;
                for (const auto& a : invite->attendees)
                    if (a.partstat) answering.push_back(&a);
                // The sender answers for itself. When the mail has left the
                // cache its sender is unknown: only an unambiguous reply counts.
                for (const CalPerson* a : answering) {
                    const bool is_sender = from ? mail::normalize_address(a->email) == mail::normalize_address(*from)
                                                : answering.size() == 1;
                    if (is_sender) out.push_back({a->email, a->name, *a->partstat, at});
                }
                return ok();
            }));
        return out;
    }));
    // Newest first, so that the first entry met for an address is its latest answer; the second
    // sort then puts the survivors in order of time. With A at 10, B at 20 and A at 30 this gives
    // 30, 20, 10, keeps A at 30 and B at 20, and returns B before A.
    std::stable_sort(replies.begin(), replies.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
    std::set<std::string> seen;
    std::vector<AttendeeReply> kept;
    for (auto& r : replies)
        if (seen.insert(mail::ascii_lower(r.email)).second) kept.push_back(std::move(r));
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return kept;
}

Result<std::optional<CalendarInvite>> db_get_calendar_request(Db& db, std::string_view account_id,
                                                              const CalendarInvite& current) {
    return db.with_connection([&](Connection& c) -> Result<std::optional<CalendarInvite>> {
        std::optional<CalendarInvite> best;
        VELTA_TRY(c.for_each_row(
            "SELECT calendar FROM mail_extras WHERE account_id = ?1 AND event_uid = ?2 AND method = 'REQUEST'",
            {account_id, current.uid}, [&](const Row& r) -> Result<> {
                VELTA_ASSIGN_OR_RETURN(auto text, r.opt_text(0));
                if (!text) return ok();
                auto invite = read_invite(*text);
                // The UID is checked again in the parsed invitation, and the recurrence must match
                // too, so a changed single occurrence is not compared with the whole series. An
                // equal or higher sequence is no earlier version.
                if (!invite || invite->uid != current.uid || invite->recurrence_id != current.recurrence_id ||
                    invite->sequence >= current.sequence)
                    return ok();
                // With the current sequence at 4 and stored ones at 1, 3 and 5, the 5 was skipped
                // above and 3 replaces 1. On a tie the row read later wins.
                if (!best || invite->sequence >= best->sequence) best = std::move(*invite);
                return ok();
            }));
        return best;
    });
}

Result<std::set<std::uint32_t>> db_calendar_candidates(Db& db, std::string_view account_id, std::string_view folder) {
    return db.with_connection([&](Connection& c) -> Result<std::set<std::uint32_t>> {
        std::set<std::uint32_t> out;
        // The LIKE patterns are only a cheap first choice: "topics.pdf" passes on its "ics" and is
        // turned down below by is_calendar_attachment. Mails without a cached body are left out.
        VELTA_TRY(c.for_each_row(
            "SELECT c.uid, c.message_id, c.attachments_json, (x.uid IS NOT NULL), x.message_id FROM emails_cache c "
            "LEFT JOIN mail_extras x ON x.account_id = c.account_id AND x.folder = c.folder AND x.uid = c.uid "
            "WHERE c.account_id = ?1 AND c.folder = ?2 AND c.body_cached_at IS NOT NULL AND "
            "(c.attachments_json LIKE '%calendar%' OR c.attachments_json LIKE '%ics%')",
            {account_id, folder}, [&](const Row& r) -> Result<> {
                VELTA_ASSIGN_OR_RETURN(std::int64_t uid, r.int64(0));
                VELTA_ASSIGN_OR_RETURN(auto message_id, r.opt_text(1));
                VELTA_ASSIGN_OR_RETURN(auto attachments, r.opt_text(2));
                VELTA_ASSIGN_OR_RETURN(bool has_row, r.boolean(3));
                VELTA_ASSIGN_OR_RETURN(auto stored_id, r.opt_text(4));
                // has_row is needed because the joined Message-ID is NULL both when there is no
                // row and when the row has no id. Without it, a mail lacking a Message-ID would
                // pass as examined before it ever was.
                if (has_row && guard_holds(message_id, stored_id)) return ok();
                if (!attachments) return ok();
                auto list = json::parse(*attachments);
                if (!list.ok() || !list->is_array()) return ok();
                for (const auto& a : list->as_array()) {
                    // A missing key or a value that is not a string reads as empty text, which
                    // matches no calendar test.
                    auto text_of = [&](std::string_view key) {
                        const json::Value* v = a.find(key);
                        return v && v->is_string() ? v->as_string() : std::string();
                    };
                    if (is_calendar_attachment(text_of("name"), text_of("mime"))) {
                        out.insert(static_cast<std::uint32_t>(uid));
                        break;
                    }
                }
                return ok();
            }));
        return out;
    });
}

}  // namespace velta::storage
