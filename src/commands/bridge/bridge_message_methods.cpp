/*
 * Delivers one message, or one attachment in pieces, to the browser behind the bridge.
 * `bridge_email` fetches the message, cleans it with the `bmm_prepare_*` helpers and sends it
 * without attachment contents. `bridge_attachment` loads the message itself, decodes the chosen
 * attachment and holds the bytes in the call's cache slot, under the cache's lock. Later pieces
 * are cut from that slot without another load, and the last piece empties it.
 */
#include <chrono>

#include "bridge/bridged_html.h"
#include "commands/bridge/method_bodies.h"
#include "commands/email_fetch_commands.h"
#include "core/base64.h"
#include "json/convert.h"
#include "mail/imap/message_fetch.h"
#include "storage/db/accounts.h"

namespace velta::commands::bridge_methods {

namespace {

// Contents leave at every depth, each after the HTML that refers to them has
// embedded its inline images.
void bmm_prepare_attachments(std::vector<Attachment>& attachments) {
    for (auto& a : attachments) {
        if (a.message) {
            // An enclosed message gets the same treatment against its own attachment list, not the
            // outer one, and the recursion goes as deep as messages are nested.
            if (a.message->body_html)
                a.message->body_html = bridge::bridge_sanitize_html(*a.message->body_html, a.message->attachments);
            bmm_prepare_attachments(a.message->attachments);
        }
        a.content_base64.reset();
    }
}

// The message as the browser gets it: safe HTML, no attachment contents, and
// no read receipt to offer.
void bmm_prepare_detail(EmailDetail& detail) {
    // This has to run before the next call, which clears the contents that the inline images are
    // taken from.
    if (detail.body_html) detail.body_html = bridge::bridge_sanitize_html(*detail.body_html, detail.attachments);
    bmm_prepare_attachments(detail.attachments);
    detail.receipt_to.reset();
    detail.mdn_sent = true;
}

// The browser reads every attachment with its "message", null when it
// encloses none; the shared record leaves the key out then, as the mail
// cache and the window expect.
void bmm_attachments_name_their_message(json::Value& owner) {
    // Ends the recursion too: a "message" that is already null is not an object and stays as it
    // is.
    if (!owner.is_object()) return;
    json::Value* list = owner.as_object().find("attachments");
    if (!list || !list->is_array()) return;
    for (auto& a : list->as_array()) {
        if (!a.is_object()) continue;
        json::Value* message = a.as_object().find("message");
        if (!message) {
            a.as_object().insert_or_assign("message", json::Value());
        } else {
            bmm_attachments_name_their_message(*message);
        }
    }
}

Task<Result<EmailDetail>> bmm_load_message(const MailEnv& env, const std::string& account_id,
                                           const std::string& folder, std::uint32_t uid) {
    auto reading = on_database(env, [account_id](storage::Db& db) { return storage::db_get_account(db, account_id); });
    auto stored = co_await std::move(reading);
    if (!stored) co_return std::move(stored).error();
    // The outer result says whether the read worked, the inner optional whether the account
    // exists; each case has its own error.
    if (!*stored) co_return AppError::not_found(account_id);
    const Account account = std::move(**stored);
    // A POP3 message is read from the local database, so no credentials are asked for. Any other
    // account goes on to the IMAP fetch below.
    if (account.protocol == IncomingProtocol::Pop3) {
        auto local = on_database(env, [account, folder, uid, denv = env.detail](storage::Db& db) {
            return local_message_detail(db, account.id, folder, uid, denv);
        });
        co_return co_await std::move(local);
    }
    auto asking = env.credentials(account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    auto fetching = imap::imap_fetch_message(env.tls, env.blocking, env.detail, account, *secret, folder, uid);
    co_return co_await std::move(fetching);
}

// The attachment at `index` unless a name is given that it does not carry;
// then the first of that exact name.
const Attachment* bmm_choose(const std::vector<Attachment>& list, std::uint32_t index,
                             const std::optional<std::string>& name) {
    // With a.pdf and b.pdf in the list, index 0 and name b.pdf give the second entry, because the
    // name at index 0 does not match. Index 5 without a name gives null. The pointer leads into
    // `list`, so it is valid only while that vector lives unchanged.
    if (index < list.size() && (!name || list[index].name == *name)) return &list[index];
    if (name)
        for (const auto& a : list)
            if (a.name == *name) return &a;
    return nullptr;
}

}  // namespace

Task<BridgeReply> bridge_email(MethodCall call) {
    BridgeError err;
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    auto fetching = fetch_email_body(call.env, std::move(*msg));
    auto detail = co_await std::move(fetching);
    if (!detail) co_return bridge_failed(detail.error());
    bmm_prepare_detail(*detail);
    // The missing "message" keys are added to the JSON value, so the record itself keeps its
    // shared form.
    json::Value value = json::to_value(*detail);
    bmm_attachments_name_their_message(value);
    co_return std::move(value);
}

Task<BridgeReply> bridge_attachment(MethodCall call) {
    BridgeError err;
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    auto index = bridge_param_u32(call.params, "index", std::nullopt, err);
    if (!index) co_return err;
    auto offset = bridge_param_u32(call.params, "offset", 0u, err);
    if (!offset) co_return err;
    const std::string key = bridge::bridge_attachment_key(msg->account_id, msg->folder, msg->uid, *index);

    bridge::BridgeMessageCache& cache = *call.cache;
    // The guard is held to the end of the call, across the load as well. A second call for the
    // same attachment waits here and can then find the slot filled instead of loading the message
    // again.
    auto locking = cache.lock.lock();
    auto guard = co_await std::move(locking);
    const auto now = std::chrono::steady_clock::now();
    // Comes before the key test because it may empty the slot, and an emptied slot must lead to a
    // new load.
    cache.drop_if_idle(now);
    // There is one slot, so a request for another attachment replaces the bytes held, and two
    // downloads that take turns reload the message at each switch.
    if (!cache.slot || cache.slot->key != key) {
        std::optional<std::string> name;
        // The name is read only when the message has to be loaded, and one that is not a string is
        // ignored.
        if (const json::Value* n = bridge_member(call.params, "name"); n && n->is_string()) name = n->as_string();
        auto loading = bmm_load_message(call.env, msg->account_id, msg->folder, msg->uid);
        auto message = co_await std::move(loading);
        if (!message) co_return bridge_failed(message.error());
        const Attachment* chosen = bmm_choose(message->attachments, *index, name);
        if (!chosen)
            co_return bridge_failed_text(
                bridge_text("pièce jointe introuvable", "attachment not found", "Anhang nicht gefunden"));
        // The attachment is listed but came without its bytes, which is told apart from an
        // attachment that was not found.
        if (!chosen->content_base64)
            co_return bridge_failed_text(bridge_text("contenu de la pièce jointe indisponible",
                                                     "attachment content unavailable",
                                                     "Inhalt des Anhangs nicht verfügbar"));
        auto decoded = base64_decode_checked(*chosen->content_base64);
        if (!decoded.fault.empty()) co_return bridge_failed_text(decoded.fault);
        // The message itself goes here; only the decoded attachment stays.
        cache.slot = bridge::CachedAttachment{key, std::move(decoded.bytes), now};
    }
    auto& held = *cache.slot;
    held.used = now;
    const std::size_t size = held.bytes.size();
    // An offset equal to the size is accepted and gives an empty piece with `done` set. That is
    // also how an empty attachment is answered: size 0, offset 0.
    if (*offset > size) co_return bridge_invalid_params("offset");
    // For 150000 bytes, offset 0 ends at 65536 and offset 65536 at 131072. Offset 131072 is cut to
    // end at 150000, a piece of 18928 bytes, and `done` is true since 196608 is past the size.
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(*offset) + kAttachmentPiece, size);
    const std::uint8_t* bytes = held.bytes.data();
    json::Object piece;
    piece.insert_or_assign("data", base64_encode(std::span(bytes + *offset, end - *offset)));
    const bool done = static_cast<std::size_t>(*offset) + kAttachmentPiece >= size;
    piece.insert_or_assign("done", done);
    piece.insert_or_assign("offset", *offset);
    piece.insert_or_assign("size", static_cast<std::uint64_t>(size));
    // Frees the bytes once the end was reached, so asking for a piece again loads the message
    // anew. `held` refers into the slot and must not be used after this.
    if (done) cache.slot.reset();
    co_return json::Value(std::move(piece));
}

}  // namespace velta::commands::bridge_methods
