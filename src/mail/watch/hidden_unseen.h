#pragma once
// Honest unread badges: unseen automatic mail is hidden from the message
// list, yet the server counts it. One scan on a connection of its own checks
// which cached hidden mails are still unseen and reads the headers of unseen
// mail the cache lacks; the folder list then subtracts what is hidden.
// Every server step runs under a fixed limit so the folder list answers in
// seconds; a step cut off by its limit ends its connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "core/runtime.h"
#include "mail/imap/session.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"
#include "records/folder.h"
#include "records/message.h"
#include "storage/db.h"
#include "storage/db/thread_queries.h"

namespace velta::mail {

inline constexpr std::chrono::seconds kHiddenConnectLimit{10};
inline constexpr std::chrono::seconds kHiddenCheckLimit{15};
inline constexpr std::chrono::seconds kUncachedSearchBudget{6};
inline constexpr std::chrono::seconds kUncachedFolderLimit{5};
inline constexpr std::chrono::seconds kHiddenLogoutLimit{2};
inline constexpr std::size_t kHiddenChunk = 300;
inline constexpr std::size_t kUncachedPerFolder = 300;

using FolderUids = std::map<std::string, std::vector<std::uint32_t>>;
using FolderUidSets = std::map<std::string, std::set<std::uint32_t>>;
// Which of these UIDs of the folder are cached (an unreadable cache: none).
using CachedLookup = std::function<Task<std::set<std::uint32_t>>(std::string folder, std::vector<std::uint32_t> uids)>;

struct HiddenUnseenReport {
    FolderUidSets still_unseen;
    storage::UncachedUnseen uncached;  // per folder, by UID ascending
};

// The UIDs of the untagged SEARCH answers to "UID SEARCH <criteria>".
Task<Result<std::set<std::uint32_t>>> hidden_unseen_search(imap::ImapSession& s, std::string criteria);
// EXAMINE: the folder opened read-only, so nothing is marked read.
Task<Result<Unit>> hidden_unseen_examine(imap::ImapSession& s, std::string folder);

// For each folder with UIDs: which of them the server still reports unseen,
// inserted into `result` once the folder is done. A folder that cannot be
// opened or searched gets no entry.
Task<void> unseen_among_uids(imap::ImapSession& s, const FolderUids& hidden, FolderUidSets& result);

// The header records of the (at most 300 highest) unseen messages of the
// folder that the cache lacks, by UID ascending.
Task<Result<std::vector<Uncached>>> fetch_uncached_unseen(imap::ImapSession& s, std::string folder,
                                                          CachedLookup lookup);

// Hidden: a read receipt, or automatic-reply headers, or such a subject.
Uncached parse_uncached_headers(std::uint32_t uid, std::string_view header_block);

// The fresh results; a candidate without one keeps its stored list; any
// other stored folder is dropped.
storage::UncachedUnseen merge_uncached_unseen(const storage::UncachedUnseen& stored,
                                              const storage::UncachedUnseen& fresh,
                                              const std::vector<std::string>& candidates);

// The whole server part on a connection of its own. An error only when no
// connection could be opened at first.
Task<Result<HiddenUnseenReport>> hidden_unseen_scan(const tls::ConnectionContext& tls, const Account& account,
                                                    const LoginSecret& secret, FolderUids hidden,
                                                    std::vector<std::string> candidates, CachedLookup lookup);

struct HiddenUnseenEnv {
    std::shared_ptr<storage::Db> db;
    BlockingExecutor blocking;
    const tls::ConnectionContext* tls = nullptr;
};

// Corrects the seen flags of cached hidden mail, stores the uncached record
// and lowers the folders' `unread`. Never fails: every failure is a warning.
Task<void> refresh_hidden_unseen(HiddenUnseenEnv env, const Account& account, const LoginSecret& secret,
                                 std::vector<Folder>& folders);

}  // namespace velta::mail
