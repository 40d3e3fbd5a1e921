/*
 * Serves reactions and calendar invitations over the bridge. The methods resolve an account or a
 * message, check the remaining parameters and pass them to a shared body function, whose result is
 * converted to JSON. Reading and sending reactions answer with the same kind of list. An emoji
 * gets the closest check: it is decoded into code points, trimmed and tested before anything is
 * sent.
 */
#include "commands/bridge/method_bodies.h"
#include "commands/conversation_extras.h"
#include "json/convert.h"

namespace velta::commands::bridge_methods {

namespace {

constexpr std::size_t kMaxReactionTargets = 200;

// The emoji as sent, trimmed: 1 to 32 characters, none of them white space,
// a control character, "<" or ">".
std::optional<std::string> bxm_emoji(const json::Value& params, BridgeError& err) {
    auto given = bridge_param_str(params, "emoji", 64, err);
    if (!given) return std::nullopt;
    std::vector<char32_t> chars;
    std::vector<std::size_t> starts;  // byte offset of each character, and the end
    for (std::size_t i = 0; i < given->size();) {
        const auto c = static_cast<unsigned char>((*given)[i]);
        // The lead byte gives the length, and the mask 0xFF >> (n + 1) keeps its payload bits. For
        // C3 A9, n is 2, the mask is 0x1F, C3 gives 3, and 3 << 6 joined with 0x29 is 0xE9. The
        // inner loop also stops at the end of the text, so a sequence cut short is not read past
        // it.
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (std::size_t k = 1; k < n && i + k < given->size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>((*given)[i + k]) & 0x3F);
        chars.push_back(cp);
        starts.push_back(i);
        i += n;
    }
    // Makes starts[last] valid even when last equals chars.size(), which is the case when nothing
    // is trimmed at the end.
    starts.push_back(given->size());
    auto is_space = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    };
    // Both ends move inwards by characters. A text of nothing but spaces ends with first equal to
    // last, so count is 0 and the text is refused.
    std::size_t first = 0, last = chars.size();
    while (first < last && is_space(chars[first])) ++first;
    while (last > first && is_space(chars[last - 1])) --last;
    const std::size_t count = last - first;
    // Counts code points, not visible symbols: a family emoji made of four people and three
    // joiners uses 7 of the 32. The joiner U+200D is not in is_space, so it passes.
    bool ok = count >= 1 && count <= 32;
    for (std::size_t i = first; ok && i < last; ++i) {
        const char32_t c = chars[i];
        ok = !is_space(c) && !(c <= 0x1F || (c >= 0x7F && c <= 0x9F)) && c != '<' && c != '>';
    }
    if (!ok) {
        err = bridge_invalid_params("emoji");
        return std::nullopt;
    }
    // Goes back from characters to bytes. A four-byte emoji with a space on either side has starts
    // 0, 1, 5, 6, with first 1 and last 2, so this takes 4 bytes from offset 1.
    return given->substr(starts[first], starts[last] - starts[first]);
}

// Works for a type that json::to_value accepts; no items give an empty array, not null.
template <class T>
json::Value bxm_list(const std::vector<T>& items) {
    json::Array out;
    for (const auto& i : items) out.push_back(json::to_value(i));
    return json::Value(std::move(out));
}

}  // namespace

Task<BridgeReply> bridge_reactions(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    const json::Value* ids = bridge_member(call.params, "messageIds");
    if (!ids || !ids->is_array() || ids->as_array().size() > kMaxReactionTargets)
        co_return bridge_invalid_params("messageIds");
    std::vector<std::string> targets;
    for (const auto& id : ids->as_array()) {
        // One bad id refuses the whole call, unlike bridge_block, which skips entries that are not
        // text.
        if (!id.is_string() || id.as_string().size() > 998) co_return bridge_invalid_params("messageIds");
        targets.push_back(id.as_string());
    }
    // Comes after the account check, so an empty list for an account that does not resolve is
    // still an error.
    if (targets.empty()) co_return json::Value(json::Array{});
    // Fetching the unexamined reaction mails is the body's first step; a
    // failure there is only logged and the recorded reactions answer.
    auto listing = message_reactions_body(call.env, account->id, std::move(targets));
    auto reactions = co_await std::move(listing);
    if (!reactions) co_return bridge_failed(reactions.error());
    co_return bxm_list(*reactions);
}

Task<BridgeReply> bridge_react(MethodCall call) {
    BridgeError err;
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    auto emoji = bxm_emoji(call.params, err);
    if (!emoji) co_return err;
    auto sending = send_reaction_body(call.env, msg->account_id, std::move(msg->folder), msg->uid, std::move(*emoji));
    auto reactions = co_await std::move(sending);
    if (!reactions) co_return bridge_failed(reactions.error());
    co_return bxm_list(*reactions);
}

Task<BridgeReply> bridge_calendar_status(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    // Parameters are read in the order eventUid, folder, uid, and the first bad one decides the
    // reply.
    auto event = bridge_param_str(call.params, "eventUid", 1000, err);
    if (!event) co_return err;
    auto folder = bridge_param_folder(call.params, "folder", err);
    if (!folder) co_return err;
    auto uid = bridge_param_u32(call.params, "uid", std::nullopt, err);
    if (!uid) co_return err;
    auto asking = calendar_status_body(call.env, account->id, std::move(*event), std::move(*folder), *uid);
    auto status = co_await std::move(asking);
    if (!status) co_return bridge_failed(status.error());
    co_return json::to_value(*status);
}

Task<BridgeReply> bridge_calendar_respond(MethodCall call) {
    BridgeError err;
    auto naming = bridge_message_for_call(call.env, call.params, err);
    auto msg = co_await std::move(naming);
    if (!msg) co_return err;
    auto partstat = bridge_param_str(call.params, "partstat", 20, err);
    if (!partstat) co_return err;
    // The comparison is exact, so "accepted" in lower case is refused.
    if (*partstat != "ACCEPTED" && *partstat != "DECLINED" && *partstat != "TENTATIVE")
        co_return bridge_invalid_params("partstat");
    auto answering = calendar_respond_body(call.env, msg->account_id, std::move(msg->folder), msg->uid, std::move(*partstat));
    auto outcome = co_await std::move(answering);
    if (!outcome) co_return bridge_failed(outcome.error());
    co_return json::Value(json::Object{{"sentCopy", json::to_value(*outcome)}});
}

}  // namespace velta::commands::bridge_methods
