#pragma once
// The emoji reaction as mail (RFC 9078): whether a text is an acceptable
// emoji, the reaction mail built for a received message, and the reaction
// read back from a received mail's body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mail/mime/parsed_message.h"
#include "records/account.h"
#include "records/message.h"

namespace velta::mail {

inline constexpr std::size_t kMaxReactionEmoji = 5;
inline constexpr std::size_t kMaxEmojiTokenChars = 16;
inline constexpr std::size_t kReactionQuoteChars = 120;

struct ReactionMail {
    std::string message_id;  // angle brackets included
    std::string to;
    std::string raw;  // CR LF line ends
};

// A sending moment as the sender's clock shows it.
struct LocalTime {
    std::int64_t unix = 0;
    std::int32_t offset_minutes = 0;  // east of UTC
};
LocalTime local_time_now();
// "Thu, 17 Dec 2026 10:00:00 +0100".
std::string rfc2822_local_date(const LocalTime& t);

// At most 16 characters, at least one of them an emoji character.
bool is_emoji_token(std::string_view text);
// The tokens of one line: joiner sequences, keycaps, skin tones, tags and
// flags stay one token each.
std::vector<std::string> split_emoji_tokens(std::string_view line);

// Fails with the invalid kind: bad emoji list, unusable sender, no usable Message-ID.
Result<ReactionMail> build_reaction_mail(const Account& account, const EmailDetail& target,
                                         const std::vector<std::string>& emoji, const LocalTime& when);
// The reaction a received mail carries, if any.
std::optional<MailReaction> reaction_emoji_from_body(const ParsedMessage& message);

}  // namespace velta::mail
