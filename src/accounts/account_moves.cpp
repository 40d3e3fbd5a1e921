/*
 * Compares the connection settings of two copies of an account, where one difference is enough.
 * The order of the arguments matters: an allowance going from false to true counts, from true to
 * false it does not.
 */
#include "accounts/account_moves.h"

namespace velta::accounts {

bool moves_away(const Account& here, const Account& arriving) {
    return here.imap_host != arriving.imap_host || here.imap_port != arriving.imap_port ||
           here.imap_security != arriving.imap_security || here.smtp_host != arriving.smtp_host ||
           here.smtp_port != arriving.smtp_port || here.smtp_security != arriving.smtp_security ||
           here.protocol != arriving.protocol || here.auth_method != arriving.auth_method ||
           here.provider != arriving.provider || (arriving.allow_invalid_certs && !here.allow_invalid_certs);
}

}  // namespace velta::accounts
