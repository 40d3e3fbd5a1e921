#pragma once
// Turns a service reply into the wanted record or a failure: a success
// status has its whole body read as JSON (a plain value keeps the last of
// two equal keys; a record is read straight from the text, which refuses
// a repeated key), any other status goes to the error table.

#include <type_traits>

#include "http/http_client.h"
#include "json/convert.h"
#include "json/parse.h"
#include "json/value.h"
#include "veltatransfer/directory/directory_error.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_texts.h"

namespace velta::veltatransfer {

inline bool is_success(long status) { return status >= 200 && status <= 299; }

// The body of a success reply read as T; the unreadable-reply failure else.
template <class T>
DirectoryResult<T> directory_decode(const http::Response& reply) {
    auto decoded = [&] {
        if constexpr (std::is_same_v<T, json::Value>) {
            return json::parse(reply.body);
        } else {
            return json::from_text<T>(reply.body);
        }
    }();
    if (!decoded.ok()) {
        DirectoryFailure f = directory_failure(unreadable_reply_text(decoded.error().inner()));
        f.status = reply.status;
        return f;
    }
    return std::move(decoded).value();
}

template <class T>
DirectoryResult<T> directory_read_json(const http::Response& reply) {
    if (!is_success(reply.status)) return directory_error_failure(reply);
    return directory_decode<T>(reply);
}

}  // namespace velta::veltatransfer
