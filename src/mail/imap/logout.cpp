/*
 * Sends LOGOUT on a usable session, ignores the outcome and closes it.
 */
#include "mail/imap/logout.h"

namespace velta::imap {

Task<void> imap_logout(ImapSession& s) {
    if (!s.usable()) co_return;
    const Command c_logout("LOGOUT");
    auto r = co_await s.run(c_logout, {});
    (void)r;
    s.close();
}

}  // namespace velta::imap
