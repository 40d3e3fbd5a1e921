/*
 * Reads and stores the account's key backup at one path of the account service, with the session
 * token itself as bearer. Both calls stop before sending when there is no session token, and both
 * handle the one status with a meaning of its own, 404 or 403, before the shared reader turns
 * other non-success replies into failures.
 */
#include "veltatransfer/directory/key_backup.h"

#include <openssl/crypto.h>

#include "json/writer.h"
#include "veltatransfer/directory/directory_read.h"

namespace velta::veltatransfer {

namespace {

constexpr std::string_view kKeyBackupPath = "/v1/account/key-backup";

// A text overwritten with zeros when it goes.
struct WipedText {
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() {
        // A plain memset on memory about to be released may be dropped by the optimizer;
        // OPENSSL_cleanse is made not to be.
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

}  // namespace

Task<DirectoryResult<std::optional<std::string>>> directory_get_key_backup(DirectoryContext ctx,
                                                                           DirectoryConfig config) {
    const http::Client client = directory_http_client(ctx);
    auto request = directory_request("GET", config.api_base_url() + std::string(kKeyBackupPath), config.session_token);
    if (!config.session_token) co_return directory_failure(not_signed_in_text());
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    // Has to come before directory_read_json, which would make this 404 a failure, whereas having
    // no backup is a normal answer.
    if (sent->status == 404) co_return std::optional<std::string>();
    auto value = directory_read_json<json::Value>(*sent);
    if (!value.ok()) co_return std::move(value).failure();
    const json::Value* backup = value->find("backup");
    if (!backup || !backup->is_string()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(backup->as_string());
}

// The password and backup are views read before the first co_await, so their storage must last
// until the body has been written.
Task<DirectoryResult<>> directory_put_key_backup(DirectoryContext ctx, DirectoryConfig config,
                                                 std::string_view password, std::string_view backup) {
    const http::Client client = directory_http_client(ctx);
    // Written straight into one buffer, so that no value holds a copy of the
    // password; members in the byte order of their names.
    WipedText body;
    {
        // The inner scope ends the writer before its buffer is read.
        json::Writer w(body.text);
        w.begin_object();
        w.key("backup");
        w.string(backup);
        w.key("password");
        w.string(password);
        w.end_object();
    }
    auto request = directory_request("PUT", config.api_base_url() + std::string(kKeyBackupPath), config.session_token);
    request.headers.push_back({"content-type", "application/json"});
    if (!config.session_token) co_return directory_failure(not_signed_in_text());
    // The HTTP client sends its own copy; ours is wiped when the call ends.
    request.body = body.text;
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    // Checked before the shared reader, which would give the error table's message instead. The
    // failure has no service code, so callers recognize a refused password by the status 403.
    if (sent->status == 403) {
        DirectoryFailure f = directory_failure(incorrect_password_text());
        f.status = 403;
        co_return f;
    }
    // The value is dropped, but reading it still matters: a success status whose body is not JSON
    // is reported as a failure.
    auto value = directory_read_json<json::Value>(*sent);
    if (!value.ok()) co_return std::move(value).failure();
    co_return Unit{};
}

}  // namespace velta::veltatransfer
