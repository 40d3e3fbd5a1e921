/*
 * Reads a mail subject as a subscribe or unsubscribe command, picks the list it concerns, and
 * builds the JSON texts that forward and report it. Lists come from JSON through
 * collect_list_infos; lists_of_address can narrow them to the candidates among which choose_list
 * picks, using the designation that parse_list_mail_command found. Splitting, accent folding and
 * shortening all step through UTF-8 with decode_at, so no valid sequence is cut. The cache is the
 * only shared state: one mutex guards its single entry, and readers get copies.
 */
#include "lists/list_mail_commands.h"

#include "core/ascii_case.h"
#include "json/writer.h"
#include "lists/lists_client.h"
#include "text/unicode_text.h"

namespace velta::lists {

namespace {

// One UTF-8 sequence at `i`: its code point and length (U+FFFD, 1 when malformed).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // falls through to the malformed case instead of being read past the end.
    auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b < 0x80) return {b, 1};
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is é, with length 2.
    if ((b & 0xE0) == 0xC0 && cont(1)) return {((b & 0x1Fu) << 6) | bits(1), 2};
    if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) return {((b & 0x0Fu) << 12) | (bits(1) << 6) | bits(2), 3};
    if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
        return {((b & 0x07u) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3), 4};
    // The length is never 0, which is what lets the loops that advance by it end; the next byte
    // then gets its own chance to start a sequence.
    return {0xFFFD, 1};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::string> split_white_space(std::string_view s) {
    std::vector<std::string> out;
    std::string piece;
    for (std::size_t i = 0; i < s.size();) {
        auto [c, n] = decode_at(s, i);
        if (is_white_space(c)) {
            if (!piece.empty()) out.push_back(std::move(piece));
            // A moved-from string holds an unspecified value, so it must be cleared before the
            // next piece is gathered.
            piece.clear();
        } else {
            piece.append(s.substr(i, n));
        }
        i += n;
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

struct CommandWord {
    std::string_view word;
    MailCommandAction action;
};
// The words stand in the form the parser compares, lower case and without French accents; an entry
// written "désinscrire" would never match.
constexpr CommandWord kCommandWords[] = {
    {"subscribe", MailCommandAction::Subscribe},       {"inscrire", MailCommandAction::Subscribe},
    {"inscription", MailCommandAction::Subscribe},     {"abonnement", MailCommandAction::Subscribe},
    {"anmelden", MailCommandAction::Subscribe},        {"anmeldung", MailCommandAction::Subscribe},
    {"abonnieren", MailCommandAction::Subscribe},      {"unsubscribe", MailCommandAction::Unsubscribe},
    {"desinscrire", MailCommandAction::Unsubscribe},   {"desinscription", MailCommandAction::Unsubscribe},
    {"desabonner", MailCommandAction::Unsubscribe},    {"desabonnement", MailCommandAction::Unsubscribe},
    {"abmelden", MailCommandAction::Unsubscribe},      {"abmeldung", MailCommandAction::Unsubscribe},
    {"abbestellen", MailCommandAction::Unsubscribe},
};

}  // namespace

std::optional<MailingList> list_info_from_json(const json::Value& value) {
    const json::Value* id = value.find("id");
    const json::Value* slug = value.find("slug");
    const json::Value* name = value.find("name");
    const json::Value* address = value.find("commandAddress");
    if (!id || !slug || !name || !address) return std::nullopt;
    if (!id->is_string() || !slug->is_string() || !name->is_string() || !address->is_string()) return std::nullopt;
    return MailingList{id->as_string(), slug->as_string(), name->as_string(), ascii_lowered(address->as_string())};
}

// Entries that are not complete lists are skipped without an error, so the result may be shorter
// than `items`; the order is kept.
std::vector<MailingList> collect_list_infos(const json::Array& items) {
    std::vector<MailingList> out;
    for (const auto& v : items)
        if (auto l = list_info_from_json(v)) out.push_back(std::move(*l));
    return out;
}

std::string_view action_text(MailCommandAction action) {
    return action == MailCommandAction::Subscribe ? "subscribe" : "unsubscribe";
}

// Appends to `out` without clearing it. Only lower-case letters are mapped, so the text has to be
// lowered beforehand.
void fold_french_accents(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size();) {
        auto [c, n] = decode_at(text, i);
        char folded = 0;
        switch (c) {
            case U'à': case U'â': case U'ä': folded = 'a'; break;
            case U'ç': folded = 'c'; break;
            case U'è': case U'é': case U'ê': case U'ë': folded = 'e'; break;
            case U'î': case U'ï': folded = 'i'; break;
            case U'ô': case U'ö': folded = 'o'; break;
            case U'ù': case U'û': case U'ü': folded = 'u'; break;
            default: break;
        }
        // Other text is copied as its original bytes, not re-encoded from `c`, so a malformed byte
        // stays as it was and does not become U+FFFD.
        if (folded) out += folded;
        else out.append(text.substr(i, n));
        i += n;
    }
}

// Lowering comes before folding because the fold knows lower-case letters only: "Désinscription
// Annonces" becomes "desinscription annonces" and yields Unsubscribe with the designation
// "annonces".
std::optional<ListMailCommand> parse_list_mail_command(std::string_view subject) {
    const std::string lower = mail::unicode_lower(mail::trim_unicode_space(subject));
    std::string folded;
    fold_french_accents(lower, folded);
    const auto pieces = split_white_space(folded);
    // A third word rejects the whole subject, so a sentence that merely starts with a command word
    // is not taken as one. "Re: inscription" has two pieces but fails below, as "re:" is no
    // command word.
    if (pieces.empty() || pieces.size() > 2) return std::nullopt;
    for (const auto& w : kCommandWords) {
        if (w.word != pieces[0]) continue;
        ListMailCommand command{w.action, std::nullopt};
        if (pieces.size() == 2) command.list_designation = pieces[1];
        return command;
    }
    return std::nullopt;
}

std::vector<MailingList> lists_of_address(const std::vector<MailingList>& lists, std::string_view email) {
    std::vector<MailingList> out;
    for (const auto& l : lists)
        if (ascii_iequals(l.command_address, email)) out.push_back(l);
    return out;
}

// The result points into `own`, so that vector must outlive it and stay unchanged. Null means no
// match, or, without a designation, that there are no lists or several and the choice would be a
// guess.
const MailingList* choose_list(const std::vector<MailingList>& own, const std::optional<std::string>& designation) {
    if (designation) {
        for (const auto& l : own)
            if (l.slug == *designation) return &l;
        return nullptr;
    }
    return own.size() == 1 ? &own.front() : nullptr;
}

std::optional<std::string> command_sender_name(const std::optional<std::string>& display_name) {
    if (!display_name) return std::nullopt;
    std::string name = *display_name;
    // Done before the blank test, so that a name made only of line breaks also counts as none. The
    // trimmed text serves the test alone; outer spaces stay in the result.
    for (char& c : name)
        if (c == '\r' || c == '\n') c = ' ';
    if (mail::trim_unicode_space(name).empty()) return std::nullopt;
    std::size_t at = 0;
    // Counts code points while `at` moves in bytes, so the cut falls between characters: 130 times
    // "é" is shortened to 120 characters, 240 bytes.
    for (int count = 0; at < name.size() && count < 120; ++count) at += decode_at(name, at).second;
    name.resize(at);
    return name;
}

std::string mail_command_body(MailCommandAction action, std::string_view email, const std::optional<std::string>& name,
                              const std::optional<std::string>& message_id) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("action");
    w.string(action_text(action));
    w.key("email");
    w.string(email);
    // The key is written even without a name, with null as its value; "messageId" is handled
    // alike.
    w.key("name");
    if (name) w.string(*name);
    else w.null_();
    w.key("messageId");
    if (message_id) w.string(*message_id);
    else w.null_();
    w.end_object();
    return out;
}

std::string mail_command_outcome(const json::Value& reply) {
    const json::Value* result = reply.find("result");
    return result && result->is_string() ? result->as_string() : std::string("ok");
}

std::string mail_command_event(std::string_view list_name, MailCommandAction action, std::string_view email,
                               std::string_view result) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("listName");
    w.string(list_name);
    w.key("action");
    w.string(action_text(action));
    w.key("email");
    // The event carries the address in lower case, while mail_command_body passes it on as given.
    w.string(ascii_lowered(email));
    w.key("result");
    w.string(result);
    w.end_object();
    return out;
}

std::optional<std::vector<MailingList>> CommandAddressCache::fresh(std::chrono::steady_clock::time_point now) const {
    std::lock_guard lock(mu_);
    if (!kept_) return std::nullopt;
    // The cast drops fractions of a second: an age of 599.9 s counts as 599 and is still fresh,
    // 600 s is not.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - kept_->first) >= kKeep) return std::nullopt;
    return kept_->second;
}

std::vector<MailingList> CommandAddressCache::any() const {
    std::lock_guard lock(mu_);
    return kept_ ? kept_->second : std::vector<MailingList>{};
}

void CommandAddressCache::store(std::chrono::steady_clock::time_point now, std::vector<MailingList> lists) {
    std::lock_guard lock(mu_);
    // Time and lists are replaced together under the lock, so a reader never sees new lists with
    // an old time.
    kept_.emplace(now, std::move(lists));
}

// The static is built on the first call, and the language makes that safe when several threads
// arrive at once.
CommandAddressCache& command_address_cache() {
    static CommandAddressCache cache;
    return cache;
}

}  // namespace velta::lists
