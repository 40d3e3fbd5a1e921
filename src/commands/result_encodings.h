/*
 * Pairs the C++ shape of a set of command answers with their JSON shape. The plain structs in
 * `commands` hold the data, and the specialisations in `velta::json` tell the JSON layer which
 * texts and keys stand for them. Keys are tied to data through member pointers, so a member can be
 * renamed without changing what the front end reads, while changing a key string breaks its
 * readers. A specialisation must be declared before any code that would instantiate the template
 * for its type, which is why each one sits in the same header as its struct.
 */
#pragma once
// Answers of commands that exist only as answers: cache figures, remote
// images, a page of a conversation, a package preview, the category
// comparison, the live-watch mode, the update channel and the package
// repository set-up, and the answers keyed by data (written as objects).
// Answers that are shared records live with those records: CacheStats
// (storage/db/cache_stats.h), EncryptionCoverage (records/mail_security.h).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/enumeration.h"
#include "json/record.h"
#include "records/category_agreement.h"
#include "records/conversation.h"
#include "records/transfer_package.h"

namespace velta::commands {

// Both enums travel as text, not as numbers. Reordering the enumerators leaves the JSON unchanged,
// but a new one also needs a variant in its `Enum` below.
enum class ImageRoute : std::uint8_t { Proxy, Direct };
enum class LiveWatchMode : std::uint8_t { Idle, Poll };

struct CachedImage {
    std::string url;
    std::string data_uri;
    bool operator==(const CachedImage&) const = default;
};

// A partial outcome can be expressed: `images` may hold entries while `failed` is above zero or
// `proxy_error` is set. Nothing here ties the counters to the list, so the code that fills the
// struct must keep them in agreement.
struct RemoteImagesResult {
    std::vector<CachedImage> images;
    ImageRoute route = ImageRoute::Proxy;
    bool quota_exceeded = false;
    // No value means there is no error to report, which is not the same as an error with an empty
    // text.
    std::optional<std::string> proxy_error;
    std::uint32_t trackers = 0;
    std::uint32_t failed = 0;
};

// A page of a conversation; `earlier` counts its messages before the page.
struct ThreadPage {
    std::vector<ThreadMessage> messages;
    // When the page holds messages 31 to 50 of a conversation, this is 30; zero means the page
    // starts at the first message.
    std::uint64_t earlier = 0;
};

struct ImageCacheStats {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
};

struct TransferPreview {
    TransferPackageInfo info;
    std::vector<TransferPreviewFile> files;
};

// Two texts that show one cell of a comparison, written as a two-string array.
struct ExamplePair {
    // Order is all that tells the two texts apart once written, since the array has no keys.
    std::string first;
    std::string second;
    bool operator==(const ExamplePair&) const = default;
};

// examples[row][cell]: a few pairs per cell of the confusion matrix.
struct CategoryComparison {
    std::uint64_t compared = 0;
    std::uint64_t reclassified = 0;
    // The sizes are not fixed by the type, so rows and cells must be filled in the order the
    // reader indexes them. With the pair's own array this makes four levels: one row with one cell
    // holding the pair a, b becomes [[[["a","b"]]]].
    std::vector<std::vector<std::vector<ExamplePair>>> examples;
    CategoryAgreement headers;
    CategoryAgreement current;
};

struct UpdateChannelStatus {
    std::string version;
    std::string channel;
    std::vector<std::string> channels;
    // A plain string, so the type does not hold it to the listed values; the text goes out exactly
    // as stored.
    std::string install;  // "appimage", "deb" or "autre"
};

struct AptRepositoryStatus {
    bool applicable = false;
    bool configured = false;
    bool dismissed = false;
    // Kept apart from `configured_suite` so that a reader can compare the two; either can be
    // missing without the other.
    std::optional<std::string> suite;
    std::optional<std::string> configured_suite;
    std::string repository;
};

// Answers keyed by data: address -> avatar, folder -> unread conversations.
using AvatarsAnswer = std::map<std::string, std::string>;
using UnreadThreadExtras = std::map<std::string, std::uint32_t>;
// Conversation id -> its head.
using ThreadHeads = std::map<std::string, ThreadSummary>;

}  // namespace velta::commands

namespace velta::json {

template <>
struct Enum<commands::ImageRoute> {
    // The array takes its length from the entries, so a further variant needs no count to be
    // changed.
    static constexpr std::array variants = {json::variant("proxy", commands::ImageRoute::Proxy),
                                            json::variant("direct", commands::ImageRoute::Direct)};
};
template <>
struct Enum<commands::LiveWatchMode> {
    static constexpr std::array variants = {json::variant("idle", commands::LiveWatchMode::Idle),
                                            json::variant("poll", commands::LiveWatchMode::Poll)};
};
template <>
struct Record<commands::CachedImage> {
    static constexpr std::string_view name = "CachedImage";
    // A tuple rather than an array, because the entries may differ in type with the member they
    // point to. Keys are in camel case where members use underscores: `data_uri` is written as
    // "dataUri".
    static constexpr auto fields = std::tuple{json::required("url", &commands::CachedImage::url),
                                              json::required("dataUri", &commands::CachedImage::data_uri)};
};
template <>
struct Record<commands::RemoteImagesResult> {
    using R = commands::RemoteImagesResult;
    static constexpr std::string_view name = "RemoteImagesResult";
    // `proxy_error` is the one optional entry, matching its std::optional member; the others have
    // a value even in a default-constructed result.
    static constexpr auto fields = std::tuple{
        json::required("images", &R::images),       json::required("route", &R::route),
        json::required("quotaExceeded", &R::quota_exceeded), json::optional("proxyError", &R::proxy_error),
        json::required("trackers", &R::trackers),   json::required("failed", &R::failed),
    };
};
template <>
struct Record<commands::ImageCacheStats> {
    static constexpr std::string_view name = "ImageCacheStats";
    static constexpr auto fields = std::tuple{json::required("count", &commands::ImageCacheStats::count),
                                              json::required("bytes", &commands::ImageCacheStats::bytes)};
};
template <>
struct Record<commands::TransferPreview> {
    static constexpr std::string_view name = "TransferPreview";
    static constexpr auto fields = std::tuple{json::required("info", &commands::TransferPreview::info),
                                              json::required("files", &commands::TransferPreview::files)};
};
// Written only: no command reads a comparison back.
template <>
struct Codec<commands::ExamplePair> {
    static std::string expected() { return "a pair of strings"; }
    // Writes the array by hand because a `Record` would give an object with keys. The begin and
    // end calls must stay balanced around exactly two strings.
    static void write(Writer& w, const commands::ExamplePair& p) {
        w.begin_array();
        Codec<std::string>::write(w, p.first);
        Codec<std::string>::write(w, p.second);
        w.end_array();
    }
    // Builds the same two-string array as a value tree. It must keep the order used by `write`, or
    // the two routes would give different JSON for one pair.
    static Value to_value(const commands::ExamplePair& p) { return Value(Array{Value(p.first), Value(p.second)}); }
};
template <>
struct Record<commands::CategoryComparison> {
    using R = commands::CategoryComparison;
    static constexpr std::string_view name = "CategoryComparison";
    // The nested `examples` vectors end in `ExamplePair`, whose codec is specialised above, ahead
    // of this record.
    static constexpr auto fields = std::tuple{
        json::required("compared", &R::compared), json::required("reclassified", &R::reclassified),
        json::required("examples", &R::examples), json::required("headers", &R::headers),
        json::required("current", &R::current)};
};
template <>
struct Record<commands::ThreadPage> {
    static constexpr std::string_view name = "ThreadPage";
    static constexpr auto fields = std::tuple{json::required("messages", &commands::ThreadPage::messages),
                                              json::required("earlier", &commands::ThreadPage::earlier)};
};
template <>
struct Record<commands::UpdateChannelStatus> {
    using R = commands::UpdateChannelStatus;
    static constexpr std::string_view name = "UpdateChannelStatus";
    static constexpr auto fields = std::tuple{
        json::required("version", &R::version), json::required("channel", &R::channel),
        json::required("channels", &R::channels), json::required("install", &R::install)};
};
template <>
struct Record<commands::AptRepositoryStatus> {
    using R = commands::AptRepositoryStatus;
    static constexpr std::string_view name = "AptRepositoryStatus";
    // The two suites are optional entries like their members, while the three flags are required,
    // so a plain "no" is written as false.
    static constexpr auto fields = std::tuple{
        json::required("applicable", &R::applicable), json::required("configured", &R::configured),
        json::required("dismissed", &R::dismissed),   json::optional("suite", &R::suite),
        json::optional("configuredSuite", &R::configured_suite), json::required("repository", &R::repository)};
};

}  // namespace velta::json
