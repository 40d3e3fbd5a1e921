/*
 * Builds the conversation audit of one account in two holds of the connection. The first reads the
 * rows without their bodies; the report is then computed and the forward candidates are chosen
 * from memory. The second hold loads the bodies of those candidates only. The candidates point
 * into the rows, which therefore must stay unchanged until the end.
 */
#include "storage/db/thread_audit.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "conversations/subject.h"
#include "conversations/thread_audit.h"
#include "storage/db/thread_queries.h"
#include "storage/row_helpers.h"

namespace velta::storage {

namespace {

// audit_row reads these columns by position. COALESCE turns a null attachments_json into 0,
// because LIKE on null gives null and not false.
constexpr std::string_view kAuditRows =
    "SELECT id, message_id, in_reply_to, thread_refs, gm_thrid, subject, received_at, thread_id, kind, from_addr, "
    "gm_msgid,\nCOALESCE(attachments_json LIKE '%message/rfc822%' OR attachments_json LIKE '%message/global%', 0), "
    "body_cached_at IS NOT NULL FROM emails_cache WHERE account_id = ?1 ORDER BY id";

Result<mail::AuditRow> audit_row(const Row& r) {
    mail::AuditRow a;
    VELTA_ASSIGN_OR_RETURN(a.id, r.text(0));
    VELTA_ASSIGN_OR_RETURN(a.message_id, r.opt_text(1));
    VELTA_ASSIGN_OR_RETURN(a.in_reply_to, r.opt_text(2));
    VELTA_ASSIGN_OR_RETURN(auto refs, r.opt_text(3));
    a.thread_refs = db_parse_json_list(refs);
    VELTA_ASSIGN_OR_RETURN(a.gm_thrid, r.opt_text(4));
    VELTA_ASSIGN_OR_RETURN(a.subject, r.opt_text(5));
    VELTA_ASSIGN_OR_RETURN(a.received_at, r.opt_int64(6));
    VELTA_ASSIGN_OR_RETURN(a.thread_id, r.opt_text(7));
    VELTA_ASSIGN_OR_RETURN(a.kind, r.opt_text(8));
    VELTA_ASSIGN_OR_RETURN(a.from_addr, r.opt_text(9));
    VELTA_ASSIGN_OR_RETURN(auto gm_msgid, r.opt_text(10));
    a.copy_key = message_copy_key(a.message_id, gm_msgid, a.id);
    VELTA_ASSIGN_OR_RETURN(a.has_attached_message, r.boolean(11));
    VELTA_ASSIGN_OR_RETURN(a.body_cached, r.boolean(12));
    return a;
}

// Only mails without a kind qualify, and only if their body is cached, no attached message was
// found and the subject prefix marks a forward.
bool forward_candidate(const mail::AuditRow& r) {
    return !r.kind && r.body_cached && !r.has_attached_message && r.subject &&
           mail::strip_subject_prefixes(*r.subject).kind == mail::PrefixKind::Forward;
}

}  // namespace

Result<ConversationAudit> db_thread_audit(Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto rows, db.with_connection([&](Connection& c) {
        return c.query_all(kAuditRows, {account_id}, audit_row);
    }));
    ConversationAudit out;
    out.report = mail::compute_thread_audit(account_id, rows);

    std::vector<const mail::AuditRow*> candidates;
    std::unordered_set<std::string_view> taken;
    // Copies of one mail share a copy_key, and the first candidate in id order stands for them.
    // The key is taken only after the candidate test, so a copy without a cached body does not
    // shut out a later one that has it.
    for (const auto& r : rows)
        if (forward_candidate(r) && taken.insert(r.copy_key).second) candidates.push_back(&r);
    // Newest first, undated mails last: times 5, none, 9 become 9, 5, none. Equal or undated mails
    // stay in id order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const mail::AuditRow* a, const mail::AuditRow* b) {
        if (!a->received_at || !b->received_at) return a->received_at.has_value() && !b->received_at;
        return *a->received_at > *b->received_at;
    });
    // Cut after sorting, so the undated and oldest mails are the ones dropped.
    if (candidates.size() > kMaxForwardBodies) candidates.resize(kMaxForwardBodies);

    VELTA_TRY(db.with_connection([&](Connection& c) -> Result<> {
        VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT body_text, body_html FROM emails_cache WHERE id = ?1"));
        out.forward_bodies.reserve(candidates.size());
        for (const auto* r : candidates) {
            st.reset();
            VELTA_TRY(st.bind({r->id}));
            VELTA_ASSIGN_OR_RETURN(bool has, st.step());
            if (!has) return Connection::no_rows_error();  // deleted since the rows were read
            ForwardBody body;
            // The result carries the pseudonym made from the copy key, not the cache id used for
            // the lookup.
            body.id = mail::audit_pseudonym(account_id, r->copy_key);
            VELTA_ASSIGN_OR_RETURN(body.text, st.row().opt_text(0));
            VELTA_ASSIGN_OR_RETURN(body.html, st.row().opt_text(1));
            out.forward_bodies.push_back(std::move(body));
        }
        return ok();
    }));
    return out;
}

}  // namespace velta::storage
