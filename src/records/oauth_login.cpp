/*
 * Turns a sign-in result into JSON text through its record description.
 */
#include "records/oauth_login.h"

#include "json/convert.h"

namespace velta {

std::string oauth_login_result_to_json(const OAuthLoginResult& result) { return json::to_text(result); }

}  // namespace velta
