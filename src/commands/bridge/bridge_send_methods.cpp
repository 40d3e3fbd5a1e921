/*
 * Sends mail, sends forwards and records the answered or forwarded mark for calls that arrive over
 * the bridge. Both sending methods run one coroutine, which resolves the account, normalises the
 * email object, adds the source message when forwarding and hands a SendRequest to
 * send_email_body. A step that cannot produce its value fills the shared BridgeError and ends the
 * call, so nothing is sent until the parameters have been read.
 */
#include "commands/bridge/method_bodies.h"
#include "commands/email_flag_commands.h"
#include "commands/email_send_commands.h"
#include "json/convert.h"

namespace velta::commands::bridge_methods {

namespace {

// Mail sent from the web carries no attachment of its own.
constexpr std::string_view kNoWebAttachments = "pièces jointes non prises en charge depuis le web";

// Edits a copy of the "email" object, filling in members a web client may leave out, so that the
// conversion to NewEmail finds them present. On failure err is set and none is returned.
std::optional<NewEmail> bsm_prepare_email(const json::Value& params, BridgeError& err) {
    const json::Value* given = bridge_member(params, "email");
    if (!given || !given->is_object()) {
        err = bridge_invalid_params("email");
        return std::nullopt;
    }
    json::Object email = given->as_object();
    // Absent, null and [] pass; a filled array or another type, such as a string, is refused. This
    // has to come before "attachments" is overwritten below, or the files would be dropped without
    // a word.
    if (const json::Value* a = email.find("attachments"); a && !a->is_null() && !(a->is_array() && a->as_array().empty())) {
        err = bridge_invalid_params(std::string(kNoWebAttachments));
        return std::nullopt;
    }
    // Only absent or null members are replaced: {"cc": null} gets cc, bcc and references as [],
    // while a value of the wrong type stays for the conversion to judge.
    for (std::string_view key : {"cc", "bcc", "references"})
        if (const json::Value* v = email.find(key); !v || v->is_null()) email.insert_or_assign(std::string(key), json::Array{});
    email.insert_or_assign("attachments", json::Array{});
    for (std::string_view key : {"subject", "bodyText"})
        if (const json::Value* v = email.find(key); !v || v->is_null()) email.insert_or_assign(std::string(key), "");
    auto read = json::from_value<NewEmail>(json::Value(std::move(email)));
    if (!read) {
        err = bridge_invalid_params("email");
        return std::nullopt;
    }
    // One recipient in any of the three lists is enough, so a mail with only Bcc goes through.
    // With none at all the error names "to".
    if (read->to.empty() && read->cc.empty() && read->bcc.empty()) {
        err = bridge_invalid_params("to");
        return std::nullopt;
    }
    return std::move(*read);
}

// Takes the call by value: it then lives in the coroutine frame, and the references to its env and
// params stay valid across each co_await.
Task<BridgeReply> bsm_send(MethodCall call, bool forwarding) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    auto email = bsm_prepare_email(call.params, err);
    if (!email) co_return err;
    SendRequest req{account->id, std::move(*email), std::nullopt, std::nullopt};
    if (forwarding) {
        // Takes the place of a missing "forward", so that the readers below have a value to look
        // in. Being static, it outlives the waits that the reference spans.
        static const json::Value kNull;
        const json::Value* f = bridge_member(call.params, "forward");
        const json::Value& forward = f ? *f : kNull;
        // The forwarded message names its own "accountId", so it may sit in another mailbox than
        // the one that sends.
        auto resolving_source = bridge_account_for_call(call.env, forward, err);
        auto source = co_await std::move(resolving_source);
        if (!source) co_return err;
        auto folder = bridge_param_folder(forward, "folder", err);
        if (!folder) co_return err;
        auto uid = bridge_param_u32(forward, "uid", std::nullopt, err);
        if (!uid) co_return err;
        auto whole = bridge_param_bool(forward, "asAttachment", err);
        if (!whole) co_return err;
        req.forward = ForwardSource{source->id, std::move(*folder), *uid, *whole};
    }
    auto sending = send_email_body(call.env, std::move(req));
    auto outcome = co_await std::move(sending);
    // A partly refused Bcc keeps its "partial_bcc: " text: the mail went out.
    if (!outcome) co_return bridge_failed(outcome.error());
    co_return json::Value(json::Object{{"sentCopy", json::to_value(*outcome)}});
}

}  // namespace

Task<BridgeReply> bridge_send(MethodCall call) { return bsm_send(std::move(call), false); }
Task<BridgeReply> bridge_send_forward(MethodCall call) { return bsm_send(std::move(call), true); }

// The message is resolved before "forwarded" is read, so when both are bad the error is about the
// message.
Task<BridgeReply> bridge_replied(MethodCall call) {
    BridgeError err;
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    auto forwarded = bridge_param_bool(call.params, "forwarded", err);
    if (!forwarded) co_return err;
    auto marking = mark_replied_body(call.env, std::move(*msg), *forwarded);
    auto done = co_await std::move(marking);
    if (!done) co_return bridge_failed(done.error());
    co_return json::Value(json::Object{{"ok", true}});
}

}  // namespace velta::commands::bridge_methods
