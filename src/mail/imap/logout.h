#pragma once
// LOGOUT, whose outcome nobody needs: sent, its reply read, errors dropped.

#include "core/async.h"
#include "mail/imap/session.h"

namespace velta::imap {

Task<void> imap_logout(ImapSession& s);

}  // namespace velta::imap
