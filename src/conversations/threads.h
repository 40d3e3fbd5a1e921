#pragma once
// Thread keys and the grouping of mails into conversations. A key is a byte
// string: a normalised Message-ID, 0x00 + cache id for a mail without one,
// 0x01 "gm:" + the Gmail thread id. Keys are length-counted everywhere. A
// conversation is named by the smallest key of its mails in byte order; its
// id is the first 8 bytes of that key's SHA-256 in lower-case hexadecimal,
// so ids are plain text of one length whatever the key holds.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velta::mail {

struct ThreadRow {
    std::string id;  // cache id
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> thread_refs;  // as stored
    std::optional<std::string> gm_thrid;
    std::optional<std::string> subject;
    std::optional<std::int64_t> received_at;
    std::optional<std::string> thread_id;

    bool operator==(const ThreadRow&) const = default;
};

inline constexpr std::int64_t kSubjectWindowSeconds = 345600;

// Own key first, then references, then the Gmail key; no duplicates.
std::vector<std::string> thread_keys_of(const ThreadRow& row);
// (base subject, orphan): orphan when a reply or forward prefix was removed
// and the mail names no usable reference.
std::optional<std::pair<std::string, bool>> thread_subject_key(const ThreadRow& row);
using SubjectKey = std::optional<std::pair<std::string, bool>>;
// thread_subject_key of every row, in row order; each distinct subject is
// normalised once (the mails of a conversation mostly share one).
std::vector<SubjectKey> thread_subject_keys(std::span<const ThreadRow> rows);
// The conversation id named by one key.
std::string thread_id_of_key(std::string_view key);
// Cache id -> conversation id, for every row.
std::unordered_map<std::string, std::string> assign_thread_ids(const std::vector<ThreadRow>& rows);
// The same with the subject keys already computed, one per row in row order:
// the passes that also index the subjects normalise each one once.
std::unordered_map<std::string, std::string> assign_thread_ids(const std::vector<ThreadRow>& rows,
                                                               const std::vector<SubjectKey>& subject_keys);
// The same with each row's keys (thread_keys_of) computed as well: the full
// pass builds the key rows from them, and computes both beside its thread.
std::unordered_map<std::string, std::string> assign_thread_ids(const std::vector<ThreadRow>& rows,
                                                               const std::vector<SubjectKey>& subject_keys,
                                                               const std::vector<std::vector<std::string>>& row_keys);

}  // namespace velta::mail
