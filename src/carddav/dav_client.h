#pragma once
// The HTTP side of one CardDAV source: PROPFIND and REPORT with basic
// authentication, redirects followed here (at most five), every request
// bounded in time and in the size of its answer. The password goes only to
// the origin a request starts at; a redirect elsewhere is followed without it.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/result.h"
#include "http/http_client.h"

namespace velta::carddav {

// 32 MiB: a large address book in one answer, well short of exhausting memory.
inline constexpr std::size_t kMaxAnswerBytes = 32u * 1024 * 1024;
inline constexpr int kMaxRedirects = 5;

struct DavLimits {
    std::chrono::milliseconds timeout{30000};  // each request, the whole answer included
    std::size_t max_answer = kMaxAnswerBytes;
};

struct CardDavClient {
    http::Client http;
    std::string username;
    std::string password;
};

struct DavAnswer {
    std::string final_url;
    std::string body;
};

Result<CardDavClient> carddav_client(const http::Environment& env, std::string username, std::string password,
                                     DavLimits limits = {});

// One WebDAV exchange: `method` with a Depth header and an XML body.
Task<Result<DavAnswer>> dav_request(const CardDavClient& client, std::string method, std::string url,
                                    std::string depth, std::string body);

}  // namespace velta::carddav
