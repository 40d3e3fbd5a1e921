/*
 * Lists, saves and discards reply drafts over the bridge, and reports what a foreign draft would
 * lose. The account or message is resolved first, then the parameters are checked, and only then
 * does a shared body function run. Records travel through the json converters, so the reply's
 * shape follows theirs.
 */
#include <algorithm>

#include "commands/bridge/method_bodies.h"
#include "commands/reply_draft_commands.h"
#include "json/convert.h"

namespace velta::commands::bridge_methods {

namespace {

bool bdm_list_fits(const std::vector<std::string>& list, std::size_t entries, std::size_t bytes) {
    // The entry limit is inclusive: 200 entries pass a limit of 200, 201 do not. An empty list
    // fits, since all_of holds for an empty range.
    if (list.size() > entries) return false;
    return std::all_of(list.begin(), list.end(), [&](const std::string& s) { return s.size() <= bytes; });
}

// What a remote client may store: the bounds of the desktop's own editor.
bool bdm_draft_fits(const ReplyDraft& d) {
    // Sizes are in bytes, so 2001 two-byte letters (4002 bytes) are too long for a subject. The
    // key is the one field that must not be empty; in_reply_to may be absent.
    return !d.key.empty() && d.key.size() <= 998 && d.message_id.size() <= 998 && bdm_list_fits(d.to, 200, 320) &&
           bdm_list_fits(d.cc, 200, 320) && d.subject.size() <= 4000 && bdm_list_fits(d.references, 200, 998) &&
           d.body.size() <= 4'000'000 && (!d.in_reply_to || d.in_reply_to->size() <= 998);
}

}  // namespace

Task<BridgeReply> bridge_drafts(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    auto listing = reply_drafts_body(call.env, account->id);
    auto drafts = co_await std::move(listing);
    if (!drafts) co_return bridge_failed(drafts.error());
    // Newest first. The sort is stable, so drafts with the same updated_at keep the order in which
    // the body listed them.
    std::stable_sort(drafts->begin(), drafts->end(),
                     [](const ReplyDraft& a, const ReplyDraft& b) { return a.updated_at > b.updated_at; });
    json::Array out;
    for (const auto& d : *drafts) out.push_back(json::to_value(d));
    co_return json::Value(std::move(out));
}

Task<BridgeReply> bridge_draft_losses(MethodCall call) {
    BridgeError err;
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    // Account, folder and uid come from the resolved message, not from the raw parameters.
    auto asking = foreign_draft_losses_body(call.env, msg->account_id, msg->folder, msg->uid);
    auto losses = co_await std::move(asking);
    if (!losses) co_return bridge_failed(losses.error());
    json::Array out;
    for (const auto& l : *losses) out.push_back(json::to_value(l));
    co_return json::Value(std::move(out));
}

Task<BridgeReply> bridge_save_draft(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    const json::Value* given = bridge_member(call.params, "draft");
    if (!given) co_return bridge_invalid_params("draft");
    auto draft = json::from_value<ReplyDraft>(*given);
    // A draft that cannot be converted and one that breaks a bound get the same reply, which names
    // "draft" and not the field.
    if (!draft || !bdm_draft_fits(*draft)) co_return bridge_invalid_params("draft");
    // The save time and a missing Message-ID are the body's to set.
    auto saving = save_reply_draft_body(call.env, account->id, std::move(*draft));
    auto outcome = co_await std::move(saving);
    if (!outcome) co_return bridge_failed(outcome.error());
    co_return json::Value(json::Object{{"copy", json::to_value(*outcome)}});
}

Task<BridgeReply> bridge_discard_draft(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    std::optional<std::string> message_id;
    // Missing and null both mean that there is no Message-ID. A value of another type, or a text
    // over 998 bytes, refuses the call and is not treated as missing.
    if (const json::Value* m = bridge_member(call.params, "messageId"); m && !m->is_null()) {
        if (!m->is_string() || m->as_string().size() > 998) co_return bridge_invalid_params("messageId");
        message_id = m->as_string();
    }
    // Read after messageId, so when both are wrong the reply names "messageId".
    auto key = bridge_param_str(call.params, "key", 998, err);
    if (!key) co_return err;
    auto discarding = discard_reply_draft_body(call.env, account->id, std::move(*key), std::move(message_id));
    auto done = co_await std::move(discarding);
    if (!done) co_return bridge_failed(done.error());
    co_return json::Value(json::Object{{"ok", true}});
}

}  // namespace velta::commands::bridge_methods
