/*
 * Composes the texts and headers of a newsletter mail, classifies send failures, and reads the
 * list record and subscriber pages a run works from. list_sending_values supplies the list's name,
 * List-Id and addresses, which fit the parameters of the header and body functions.
 * read_subscriber_page and another_subscriber_page together drive the paging. The functions share
 * no mutable state and send nothing themselves.
 */
#include "lists/newsletter_message.h"

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "core/ui_language.h"
#include "lists/lists_client.h"

namespace velta::lists {

namespace {

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\f' || s.back() == '\v'))
        s.remove_suffix(1);
    return s;
}

// Entries of both tables must be lower case, since they are searched for in lowered text.
constexpr std::string_view kQuotaWords[] = {"quota", "rate", "limit", "too many", "daily", "4.7.", "5.4.5", "421", "454"};
constexpr std::string_view kRecipientWords[] = {
    "5.1.1",         "5.1.2",          "5.1.10",          "user unknown",           "unknown user",
    "does not exist", "mailbox unavailable", "no such user", "recipient address rejected", "invalid recipient"};

}  // namespace

std::vector<std::pair<std::string, std::string>> newsletter_list_headers(std::string_view list_id,
                                                                         std::string_view unsubscribe_url,
                                                                         const std::optional<std::string>& command_address) {
    std::string unsubscribe = "<" + std::string(unsubscribe_url) + ">";
    // The subject is a word that parse_list_mail_command reads as Unsubscribe; changing it here
    // means keeping it in that table. With no second word, the list is then found by the command
    // address alone.
    if (command_address) unsubscribe += ", <mailto:" + *command_address + "?subject=desinscription>";
    return {{"List-Id", std::string(list_id)},
            {"List-Unsubscribe", std::move(unsubscribe)},
            {"List-Unsubscribe-Post", "List-Unsubscribe=One-Click"},
            {"Precedence", "bulk"}};
}

// Quota words are tested first because one reply can hold both kinds: "450 4.7.1 rate limited,
// user unknown" is false, "550 5.1.1 user unknown" is true. Unknown wording is false as well, so
// no subscriber is given up on a doubtful failure.
bool is_recipient_refusal(std::string_view failure_text) {
    const std::string t = ascii_lowered(failure_text);
    for (auto w : kQuotaWords)
        if (t.find(w) != std::string::npos) return false;
    for (auto w : kRecipientWords)
        if (t.find(w) != std::string::npos) return true;
    return false;
}

// Trimming the end first leaves exactly one blank line before the footer, however the text ended.
std::string newsletter_body(std::string_view body_text, std::string_view list_name, std::string_view unsubscribe_url) {
    return fmt::format("{}\n\n—\nVous recevez « {} » parce que vous y êtes inscrit.\nPour ne plus le recevoir : {}\n",
                       trim_end(body_text), list_name, unsubscribe_url);
}

std::string newsletter_summary_body(std::string_view body_text, std::int64_t sent, std::string_view list_name) {
    const std::string_view line = localized(
        "\n\n—\nNewsletter envoyée à {} abonné(s) de « {} », chacun avec son lien de désinscription personnel.\n",
        "\n\n—\nNewsletter sent to {} subscriber(s) of “{}”, each with their own personal unsubscribe link.\n",
        "\n\n—\nNewsletter an {} Abonnent(en) von „{}“ gesendet, jeweils mit persönlichem Abmeldelink.\n");
    // The user's text is joined on after formatting, so braces in it are not taken for
    // placeholders. Each translation must take the count first and the list name second.
    return std::string(trim_end(body_text)) + fmt::format(fmt::runtime(line), sent, list_name);
}

std::string newsletter_summary_name(std::string_view list_name) {
    return fmt::format(fmt::runtime(localized("Abonnés de {}", "Subscribers of {}", "Abonnenten von {}")), list_name);
}

std::string format_recipient(std::string_view email, const std::optional<std::string>& name) {
    std::string fit;
    if (name) {
        bool space = false;
        for (char c : *name) {
            if (c == '<' || c == '>' || c == '"' || c == ',' || c == ';') continue;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                space = true;
                continue;
            }
            // A space is written only when a kept character follows, which trims both ends and
            // merges runs. Dropped characters leave no gap: "Doe;  Anna " becomes "Doe Anna", but
            // "Doe,Anna" becomes "DoeAnna".
            if (space && !fit.empty()) fit += ' ';
            space = false;
            fit += c;
        }
    }
    if (fit.empty()) return std::string(email);
    return fit + " <" + std::string(email) + ">";
}

std::string list_without_list_id_text() {
    return std::string(localized("liste sans identifiant List-Id", "list without a List-Id identifier",
                                 "Liste ohne List-Id-Kennung"));
}

std::optional<ListSendingValues> list_sending_values(const json::Value& list, std::string_view job_list_name,
                                                     std::string_view account_email) {
    auto list_id = json_text_member(list, "listId");
    if (!list_id) return std::nullopt;
    ListSendingValues v;
    v.list_name = json_text_member(list, "name").value_or(std::string(job_list_name));
    v.list_id_header = std::move(*list_id);
    v.command_address = json_text_member(list, "commandAddress");
    v.sender_name = json_text_member(list, "senderName");
    v.reply_to = json_text_member(list, "replyTo");
    if (!v.reply_to) v.reply_to = json_text_member(list, "senderAddress");
    // Tested after the fallback to "senderAddress", so either source is dropped when it matches
    // the account, ignoring ASCII case.
    if (v.reply_to && ascii_iequals(*v.reply_to, account_email)) v.reply_to.reset();
    return v;
}

// Takes the reply by value so the items can be moved out instead of copied. A missing or unfit
// member leaves its default, and a total above the 32-bit range is capped rather than wrapped.
SubscriberPage read_subscriber_page(json::Value reply) {
    SubscriberPage page;
    if (const json::Value* total = reply.find("total"); total && total->if_uint())
        page.total = static_cast<std::uint32_t>(std::min<std::uint64_t>(*total->if_uint(), UINT32_MAX));
    if (auto* o = reply.if_object())
        if (json::Value* items = o->find("items"); items && items->is_array()) page.items = std::move(items->as_array());
    return page;
}

bool another_subscriber_page(std::uint32_t offset, const SubscriberPage& last, std::uint32_t pages_read) {
    // A page without items is the last, or a service stuck below its total would be asked forever.
    return !last.items.empty() && offset != 0 && offset < last.total && pages_read < kMaxSubscriberPages;
}

}  // namespace velta::lists
