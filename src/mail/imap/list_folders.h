#pragma once
// The folder list of an account with roles, display names and counts.

#include <cstddef>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "mail/imap/session.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"
#include "records/folder.h"

namespace velta::imap {

// More folders than this in one LIST answer ends the listing with an error.
inline constexpr std::size_t kMaxListedFolders = 10000;

// Opens its own session, lists, counts and logs out.
Task<Result<std::vector<Folder>>> imap_list_folders(const tls::ConnectionContext& ctx, const Account& account,
                                                    const LoginSecret& secret);

// The listing steps on a signed-in session (the folder-list scan runs them
// in its own session): LIST, then the counts from LIST-STATUS when offered,
// else STATUS (MESSAGES UNSEEN) per selectable folder, pipelined.
// A LIST answer past kMaxListedFolders folders is an error.
Task<Result<std::vector<Folder>>> imap_list_folders_on(ImapSession& s);

// Whether a listed entry can be opened (\Noselect, \NonExistent).
bool folder_selectable(const ListEntry& e);

}  // namespace velta::imap
