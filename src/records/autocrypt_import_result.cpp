/*
 * Writes an import result as one flat JSON object whose status decides which other members follow.
 */
#include "json/writer.h"
#include "records/mail_security.h"

namespace velta {

std::string autocrypt_import_result_to_json(const AutocryptImportResult& r) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("status");
    // Each case must write the value of the key above before its own members; a status without a
    // case would leave that key without a value and the JSON malformed.
    switch (r.status) {
        case AutocryptImportResult::Status::Imported:
            w.string("imported");
            w.key("fingerprint");
            w.string(r.fingerprint);
            break;
        case AutocryptImportResult::Status::ConfirmReplace:
            w.string("confirmReplace");
            w.key("current");
            w.string(r.current);
            w.key("offered");
            w.string(r.offered);
            break;
        case AutocryptImportResult::Status::Refused:
            w.string("refused");
            w.key("reason");
            w.string(json::enum_name(r.reason));
            break;
    }
    w.end_object();
    return out;
}

}  // namespace velta
