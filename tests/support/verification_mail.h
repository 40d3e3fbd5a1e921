#pragma once
// The directory's verification mail as the maker's service writes it, for a
// code the stand-in issued: From its sender, a subject naming Corvane with
// the code written "123 456", the nonce and code headers, the code in the
// body. Delivered through the private Postfix into the user's INBOX, as the
// real mail arrives, or stored straight into another folder.

#include <ctime>
#include <string>

#include "support/fake_maker_services.h"
#include "support/postfix_fixture.h"

namespace velta::test {

// The mail for `issued`, dated `date`.
std::string verification_mail(const IssuedCode& issued, std::time_t date);

// Submits `raw` from `user` to `user` over the submission port (STARTTLS,
// signed in as the user); empty on success, else why not.
std::string submit_through_postfix(PostfixPeer& postfix, const DovecotUser& user, const std::string& raw);

}  // namespace velta::test
