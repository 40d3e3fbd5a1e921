/*
 * Writes the pending open request as JSON text: null when there is none, otherwise an object whose
 * uid is null when absent.
 */
#include "notify/open_mail_request.h"

#include "json/value.h"
#include "json/writer.h"

namespace velta::notify {

std::string pending_open_json(const std::optional<OpenMailRequest>& request) {
    if (!request) return "null";
    json::Value uid = request->uid ? json::Value(*request->uid) : json::Value(nullptr);
    return json::to_text(json::Value(json::Object{
        {"accountId", request->account_id},
        {"folder", request->folder},
        {"uid", std::move(uid)},
    }));
}

}  // namespace velta::notify
