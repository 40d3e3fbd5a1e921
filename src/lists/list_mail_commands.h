#pragma once
// Subscription requests sent by mail to a list's command address: the
// user's lists as the service reports them, the reading of a subject
// ("inscription annonces", "Désinscription"), the choice of the list, and
// the request and outcome of one forwarded command.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace velta::lists {

struct MailingList {
    std::string id;
    std::string slug;
    std::string name;
    std::string command_address;  // ASCII lower case

    bool operator==(const MailingList&) const = default;
};

// A list when "id", "slug", "name" and "commandAddress" are all strings.
std::optional<MailingList> list_info_from_json(const json::Value& value);
std::vector<MailingList> collect_list_infos(const json::Array& items);

enum class MailCommandAction { Subscribe, Unsubscribe };
std::string_view action_text(MailCommandAction action);

struct ListMailCommand {
    MailCommandAction action = MailCommandAction::Subscribe;
    std::optional<std::string> list_designation;  // lower-cased, accents folded

    bool operator==(const ListMailCommand&) const = default;
};

// à â ä ç è é ê ë î ï ô ö ù û ü to their ASCII letters; all else copied.
void fold_french_accents(std::string_view text, std::string& out);
// A command word, optionally one designation, nothing more.
std::optional<ListMailCommand> parse_list_mail_command(std::string_view subject);

// The lists of `lists` whose command address is `email` (ASCII case ignored).
std::vector<MailingList> lists_of_address(const std::vector<MailingList>& lists, std::string_view email);
// By designation the first list of that slug; without one the only list.
const MailingList* choose_list(const std::vector<MailingList>& own, const std::optional<std::string>& designation);

// CR and LF become spaces; blank is none; at most 120 characters.
std::optional<std::string> command_sender_name(const std::optional<std::string>& display_name);
// {"action", "email", "name", "messageId"}
std::string mail_command_body(MailCommandAction action, std::string_view email, const std::optional<std::string>& name,
                              const std::optional<std::string>& message_id);
// The reply's "result" text, else "ok".
std::string mail_command_outcome(const json::Value& reply);
// {"listName", "action", "email", "result"}
std::string mail_command_event(std::string_view list_name, MailCommandAction action, std::string_view email,
                               std::string_view result);

// The user's lists as last fetched, kept ten minutes for every account's
// batches; never held across a request.
class CommandAddressCache {
public:
    static constexpr std::chrono::seconds kKeep{600};

    // A copy when the fetch is younger than ten minutes.
    std::optional<std::vector<MailingList>> fresh(std::chrono::steady_clock::time_point now) const;
    // Whatever is kept, however old; empty when nothing is.
    std::vector<MailingList> any() const;
    void store(std::chrono::steady_clock::time_point now, std::vector<MailingList> lists);

private:
    mutable std::mutex mu_;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::vector<MailingList>>> kept_;
};

// The one cache of the process.
CommandAddressCache& command_address_cache();

}  // namespace velta::lists
