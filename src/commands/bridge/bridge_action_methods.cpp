/*
 * Carries out bridge calls that act on mail and on the list of blocked senders. A typical call
 * resolves its message or account, reads its other parameters in a fixed order, hands over to a
 * shared body function and turns the Result into JSON. A failed parameter reader leaves its reason
 * in err, which is answered as it is, while a failed operation goes through bridge_failed.
 * Blocking takes another path: it names no account, stores the list first and then sweeps.
 */
#include "commands/bridge/method_bodies.h"
#include "commands/bridge/bridge_prefs_changed.h"
#include "commands/email_archive_commands.h"
#include "commands/email_category_commands.h"
#include "commands/email_flag_commands.h"
#include "commands/email_removal_commands.h"
#include "commands/email_sweep_commands.h"
#include "mail/sorting/blocked_senders.h"

namespace velta::commands::bridge_methods {

namespace {

constexpr std::size_t kMaxBlockEntries = 50;
constexpr std::size_t kMaxBlockEntryChars = 320;

json::Value bam_ok() { return json::Value(json::Object{{"ok", true}}); }

// For bodies whose success carries no data: the reply is {"ok": true}, or the error wrapped by
// bridge_failed.
BridgeReply bam_done(const Result<Unit>& r) { return r ? BridgeReply(bam_ok()) : BridgeReply(bridge_failed(r.error())); }

// The first `n` characters (Unicode scalar values) of UTF-8 text.
std::string bam_first_chars(const std::string& s, std::size_t n) {
    // Steps over one lead byte, then over its continuation bytes (10xxxxxx), so the cut never
    // splits a character. With n = 1 and the bytes C3 A9 21, i goes to 1, then to 2 past A9, and
    // the result is the two bytes C3 A9.
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return s.substr(0, i);
}

}  // namespace

Task<BridgeReply> bridge_move(MethodCall call) {
    BridgeError err;
    // err is passed by reference and lives in this frame, so it is still there when the awaited
    // task fills it. An empty msg means that err holds the reply.
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    // Read after the message is resolved: when both are wrong, the caller hears about the message.
    auto target = bridge_param_folder(call.params, "target", err);
    if (!target) co_return err;
    auto moving = move_email_body(call.env, std::move(*msg), std::move(*target));
    co_return bam_done(co_await std::move(moving));
}

Task<BridgeReply> bridge_delete(MethodCall call) {
    BridgeError err;
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    auto deleting = delete_email_body(call.env, std::move(*msg));
    co_return bam_done(co_await std::move(deleting));
}

Task<BridgeReply> bridge_mark_read(MethodCall call) {
    BridgeError err;
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    auto read = bridge_param_bool(call.params, "read", err);
    if (!read) co_return err;
    // Shares mark_flag_body with bridge_flag; the flag's name is what tells the two apart.
    auto marking = mark_flag_body(call.env, std::move(*msg), "seen", *read);
    co_return bam_done(co_await std::move(marking));
}

Task<BridgeReply> bridge_flag(MethodCall call) {
    BridgeError err;
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    auto flagged = bridge_param_bool(call.params, "flagged", err);
    if (!flagged) co_return err;
    auto marking = mark_flag_body(call.env, std::move(*msg), "flagged", *flagged);
    co_return bam_done(co_await std::move(marking));
}

Task<BridgeReply> bridge_label(MethodCall call) {
    BridgeError err;
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    auto label = bridge_param_str(call.params, "labelId", kMaxLabelId, err);
    if (!label) co_return err;
    auto on = bridge_param_bool(call.params, "on", err);
    if (!on) co_return err;
    // The label and its on/off value are both read before this point, so a bad "on" changes
    // nothing.
    auto setting = set_email_label_body(call.env, std::move(*msg), std::move(*label), *on);
    co_return bam_done(co_await std::move(setting));
}

Task<BridgeReply> bridge_category(MethodCall call) {
    BridgeError err;
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    // Neither refuses a call: anything but a text is no category, or no sender.
    std::optional<std::string> category;
    if (const json::Value* c = bridge_member(call.params, "category"); c && c->is_string()) category = c->as_string();
    std::optional<std::string> sender;
    // The limit counts bytes, not characters. A sender of 321 bytes is dropped and the category is
    // still set, just without a sender.
    if (const json::Value* s = bridge_member(call.params, "forSender"); s && s->is_string() && s->as_string().size() <= 320)
        sender = s->as_string();
    auto setting = set_email_category_body(call.env, std::move(*msg), std::move(category), std::move(sender));
    co_return bam_done(co_await std::move(setting));
}

Task<BridgeReply> bridge_archive_folder(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    auto from = bridge_param_folder(call.params, "from", err);
    if (!from) co_return err;
    auto finding = ensure_archive_folder_body(call.env, account->id, std::move(*from));
    auto folder = co_await std::move(finding);
    if (!folder) co_return bridge_failed(folder.error());
    // The Result holds an optional: *folder tests whether there is a folder, **folder is its name.
    // Having none is a success that answers {"folder": null}.
    co_return json::Value(json::Object{{"folder", *folder ? json::Value(**folder) : json::Value(nullptr)}});
}

Task<BridgeReply> bridge_block(MethodCall call) {
    const json::Value* entries = bridge_member(call.params, "entries");
    // An array of 51 entries refuses the whole call, while an empty one passes and still leads to
    // the sweep.
    if (!entries || !entries->is_array() || entries->as_array().size() > kMaxBlockEntries)
        co_return bridge_invalid_params("entries");
    std::vector<std::string> texts;
    // Entries that are not text count towards the limit of 50 but are skipped here. A text that is
    // too long is shortened, not refused: 400 characters become the first 320.
    for (const auto& e : entries->as_array())
        if (e.is_string()) texts.push_back(bam_first_chars(e.as_string(), kMaxBlockEntryChars));
    // One transaction reads, merges and writes the preferences; an unreadable
    // store fails the call instead of starting the list afresh.
    auto adding = on_database(call.env, [texts = std::move(texts)](storage::Db& db) {
        return search::add_blocked_senders(db, texts);
    });
    auto list = co_await std::move(adding);
    if (!list) co_return bridge_failed(list.error());
    // The list is stored by now, so the change is announced before the sweep and stays announced
    // if the sweep fails.
    announce_prefs_changed(call.signals);
    auto sweeping = sweep_blocked_body(call.env, *list);
    auto moved = co_await std::move(sweeping);
    if (!moved) co_return bridge_failed(moved.error());
    // "blocked" is the size of the list that came back from the store, not the number of entries
    // sent.
    co_return json::Value(json::Object{{"blocked", static_cast<std::uint64_t>(list->size())}, {"moved", *moved}, {"ok", true}});
}

}  // namespace velta::commands::bridge_methods
