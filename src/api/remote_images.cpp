/*
 * Loads the remote images of a mail and returns them as data URIs with counts of trackers and
 * failures. cache_remote_images filters the URLs and starts workers that share one ImageBatch; for
 * each URL, ImageRun looks in the cache, then goes through the proxy or directly to the host,
 * renders the answer and stores it. The proxy route pays with a stored token first and with the
 * bearer if there is none or it is refused. Each URL ends as one ImageOutcome, or is counted as
 * not started once the byte budget is reached, and the outcomes are summed up when the workers are
 * done.
 */
#include "api/remote_images.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <fmt/format.h>

#include "api/tokens/image_token.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/sha256_hex.h"
#include "core/task_handle.h"
#include "core/ui_language.h"
#include "http/form_encoding.h"
#include "storage/blocking_job.h"
#include "storage/db/image_cache.h"
#include "storage/db/jobs.h"
#include "text/unicode_text.h"

namespace velta::api {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::api::remote_images";

// A picture ready to show. Its byte count is taken after rendering and before base64, and is what
// the call's budget is measured against.
struct ImageGot {
    RemoteImage image;
    bool tracker = false;
    std::size_t bytes = 0;  // of the picture itself
};
struct QuotaHit {};
// A proxy failure with a code worth reporting; it ends up in the result's proxy_error and does not
// raise the failed count.
struct ProxyCode {
    std::string code;
};
// A failure of this one image, only counted in the result.
struct ImageFailed {};
using ImageOutcome = std::variant<ImageGot, QuotaHit, ProxyCode, ImageFailed>;

// A network answer before it is finished: the picture, or the outcome it already is.
using Obtained = std::variant<ProxyImage, ImageOutcome>;

std::string remote_data_uri(std::string_view mime, std::span<const std::uint8_t> bytes) {
    return "data:" + std::string(mime) + ";base64," + base64_encode(bytes);
}

bool answer_is_2xx(long status) { return status >= 200 && status <= 299; }

// Refusals that concern the token and not the request: through_proxy answers them by asking again
// with the bearer. A 401 with "token_spent" qualifies, a 401 with another code does not.
bool token_refused(long status, std::string_view code) {
    return (status == 401 && (code == "token_spent" || code == "invalid_token" || code == "token_expired")) ||
           (status == 503 && code == "tokens_unavailable");
}

// The table's rows after the token-refusal ones.
ImageOutcome classify_failure(long status, const std::string& code) {
    // The order of the tests decides: a token code under 401 must already have been handled by
    // token_refused if the bearer is still to be tried, as here it becomes a plain ProxyCode.
    if (status == 401 || status == 403) return ProxyCode{code};
    // Only the code tells a used-up quota from other 429 answers, which are reported by their
    // code.
    if (status == 429) return code == "quota_exceeded" ? ImageOutcome{QuotaHit{}} : ImageOutcome{ProxyCode{code}};
    if (status >= 500 && status <= 599 && code == "internal_error") return ProxyCode{code};
    // Everything else, such as a 404 or a 502 without "internal_error", costs just this image.
    return ImageFailed{};
}

// The state shared by the workers of one call. The URLs are fixed before the workers start; the
// counters and outcomes change under mu.
struct ImageBatch {
    std::vector<std::string> urls;
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::vector<ImageOutcome> outcomes;  // completion order
    std::uint64_t gathered = 0;          // bytes of the images so far
    std::uint32_t not_started = 0;
};

// Takes one URL at a time from cache lookup to finished outcome. It keeps only a reference to the
// call, which must outlive it.
class ImageRun {
public:
    explicit ImageRun(const RemoteImagesCall& call) : c_(call) {}

    Task<ImageOutcome> one(std::string url) {
        // The key is made from the URL as given, before entities are unescaped, and finish stores
        // under the same key; hashing the unescaped form in one place only would make the cache
        // miss.
        const std::string key = image_cache_key(url);
        auto lookup = [db = c_.db, key] { return Result<std::optional<storage::CachedImage>>(storage::db_get_cached_image(*db, key)); };
        auto looking = storage::run_blocking_job(c_.pool, std::move(lookup));
        auto cached = co_await std::move(looking);
        // A failed cache read is treated like a miss and the image is fetched.
        if (cached.ok() && cached->has_value()) {
            storage::CachedImage& row = **cached;
            auto job = storage::svg_raster_job(c_.pool, c_.renders, std::move(row.mime), std::move(row.bytes));
            storage::RenderedImage shown = co_await std::move(job);
            // A cached picture that cannot be rendered fails here without a new fetch.
            if (!shown) co_return ImageFailed{};
            // Cached pictures report no tracker, so the tracker count covers only images fetched
            // in this call.
            co_return ImageGot{RemoteImage{url, remote_data_uri(shown->first, shown->second)}, false, shown->second.size()};
        }
        // Only the request uses the unescaped address. The result and the cache row keep the URL
        // as the caller passed it.
        const std::string network_url = unescape_amp_entities(url);
        Obtained got;
        if (c_.proxy) {
            auto asking = through_proxy(network_url);
            got = co_await std::move(asking);
        } else {
            auto fetching = directly(network_url);
            got = co_await std::move(fetching);
        }
        // An outcome already settled skips finish, so failures are never written to the cache.
        if (auto* outcome = std::get_if<ImageOutcome>(&got)) co_return std::move(*outcome);
        auto finishing = finish(std::move(url), key, std::move(std::get<ProxyImage>(got)));
        co_return co_await std::move(finishing);
    }

private:
    Task<std::optional<std::string>> take_token(std::int64_t week) {
        auto take = [db = c_.db, week] { return storage::db_take_image_token(*db, week); };
        auto taking = storage::run_blocking_job(c_.pool, std::move(take));
        auto token = co_await std::move(taking);
        if (!token.ok()) co_return std::nullopt;  // counts as an empty stock
        co_return std::move(*token);
    }

    Task<void> put_back(std::int64_t week, std::string token) {
        // The result of the write is dropped: if it fails, the token is lost but the image's
        // outcome stays the same.
        auto put = [db = c_.db, week, token = std::move(token)]() -> Result<Unit> {
            (void)storage::db_add_image_token(*db, week, {token});
            return Unit{};
        };
        auto putting = storage::run_blocking_job(c_.pool, std::move(put));
        co_await std::move(putting);
    }

    Task<http::Outcome> proxy_request(const std::string& network_url, std::string authorization) {
        std::string target = c_.proxy->base_url + "/v1/img?u=";
        // The image address is the value of u, so it is encoded as a form component; a raw "&" in
        // it would end the value early.
        http::append_form_component(target, network_url);
        http::Request request{.url = std::move(target), .headers = {{"Authorization", std::move(authorization)}}};
        auto sending = api_send(*c_.proxy_client, std::move(request));
        co_return co_await std::move(sending);
    }

    // An image over the cap counts as failed, as on the direct route: the
    // proxy answered, it is not out of reach.
    Task<Obtained> through_proxy(const std::string& network_url) {
        // Read once, so that a token put back after the request returns to the week it was taken
        // from, even if a new week has begun meanwhile.
        const std::int64_t week = current_week_start(c_.clock.system_now());
        auto taking = take_token(week);
        std::optional<std::string> token = co_await std::move(taking);
        if (token) {
            auto asking = proxy_request(network_url, "PrivateToken token=" + *token);
            http::Outcome outcome = co_await std::move(asking);
            if (auto* e = std::get_if<http::HttpError>(&outcome)) {
                // Only a request that never left keeps its token.
                if (e->stage == http::HttpError::Stage::Send && !e->request_sent) {
                    auto putting = put_back(week, std::move(*token));
                    co_await std::move(putting);
                }
                // Must come before the status test: an oversized body can arrive with a 200, which
                // the next test would report as "unreachable".
                if (e->too_large) co_return ImageOutcome{ImageFailed{}};
                // Covers a request that got no answer and a 2xx reply whose body could not be
                // read.
                if (e->stage == http::HttpError::Stage::Send || answer_is_2xx(e->status))
                    co_return ImageOutcome{ProxyCode{"unreachable"}};
                const std::string code = api_error_code(*e);
                // A refused token falls through to the bearer request below; any other failure
                // ends here, without a second request.
                if (!token_refused(e->status, code)) co_return classify_failure(e->status, code);
            } else {
                auto& response = std::get<http::Response>(outcome);
                if (answer_is_2xx(response.status)) co_return read_proxy_image(std::move(response));
                const std::string code = api_error_code(response);
                if (!token_refused(response.status, code)) co_return classify_failure(response.status, code);
            }
            // The proxy refused the token: it is gone; the bearer pays for this image.
        }
        // Reached without a token or after its refusal. No second token is tried, and whatever
        // this request brings is final: even a 401 "invalid_token" now becomes a ProxyCode.
        auto asking = proxy_request(network_url, "Bearer " + *c_.proxy->bearer);
        http::Outcome outcome = co_await std::move(asking);
        if (auto* e = std::get_if<http::HttpError>(&outcome)) {
            if (e->too_large) co_return ImageOutcome{ImageFailed{}};
            if (e->stage == http::HttpError::Stage::Send || answer_is_2xx(e->status))
                co_return ImageOutcome{ProxyCode{"unreachable"}};
            co_return classify_failure(e->status, api_error_code(*e));
        }
        auto& response = std::get<http::Response>(outcome);
        if (answer_is_2xx(response.status)) co_return read_proxy_image(std::move(response));
        co_return classify_failure(response.status, api_error_code(response));
    }

    Task<Obtained> directly(const std::string& network_url) {
        auto fetching = net::fetch(c_.fetcher, network_url);
        net::FetchOutcome outcome = co_await std::move(fetching);
        if (auto* e = std::get_if<net::FetchError>(&outcome)) {
            using K = net::FetchError::Kind;
            // These kinds are refusals by the fetch policy and are logged; timeouts, error
            // statuses and the like are only counted as failed.
            if (e->kind == K::SchemeNotAllowed || e->kind == K::PortNotAllowed || e->kind == K::NonPublicAddress)
                log::warn(kLog, "image distante refusée : {}", net::fetch_error_display(*e));
            co_return ImageOutcome{ImageFailed{}};
        }
        auto& fetched = std::get<net::Fetched>(outcome);
        ProxyImage image;
        const auto& type = fetched.content_type;
        // A missing or non-image type does not reject the answer. It is labelled image/png, and
        // the rendering step in finish decides whether the bytes are a picture.
        image.mime = type && type->size() >= 6 && type->rfind("image/", 0) == 0 ? *type : std::string("image/png");
        image.bytes = std::move(fetched.bytes);
        co_return image;
    }

    Task<ImageOutcome> finish(std::string url, std::string key, ProxyImage image) {
        std::vector<std::uint8_t> bytes(image.bytes.begin(), image.bytes.end());
        image.bytes.clear();
        auto job = storage::svg_raster_job(c_.pool, c_.renders, std::move(image.mime), std::move(bytes));
        storage::RenderedImage shown = co_await std::move(job);
        if (!shown) co_return ImageFailed{};
        // The URI and the size must be taken before the picture is moved into the store job below.
        std::string uri = remote_data_uri(shown->first, shown->second);
        const std::size_t size = shown->second.size();
        const std::int64_t now_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(c_.clock.system_now().time_since_epoch()).count();
        auto store = [db = c_.db, key, url, picture = std::move(*shown), now_ms]() -> Result<Unit> {
            (void)storage::db_put_cached_image(*db, key, url, picture.first, picture.second, now_ms);
            return Unit{};
        };
        auto storing = storage::run_blocking_job(c_.pool, std::move(store));
        // The write is awaited but its result is ignored, so a picture that could not be cached is
        // still shown.
        co_await std::move(storing);
        co_return ImageGot{RemoteImage{std::move(url), std::move(uri)}, image.tracker, size};
    }

    const RemoteImagesCall& c_;
};

// Failures weigh nothing, so they do not use up the budget.
std::uint64_t image_weight(const ImageOutcome& o) {
    if (auto* got = std::get_if<ImageGot>(&o)) return got->bytes;
    return 0;
}

Task<void> image_worker(const RemoteImagesCall& call, std::shared_ptr<ImageBatch> batch) {
    ImageRun run(call);
    for (;;) {
        std::size_t i = 0;
        {
            // Index, budget test and not_started are handled under one lock. The block ends before
            // the download is awaited, so other workers are not held up.
            std::lock_guard lock(batch->mu);
            i = batch->next++;
            if (i >= batch->urls.size()) co_return;
            // Tested before a start, never during a download. With a budget of 1000 and 900
            // gathered, another image still starts, and if it brings 500 the total is 1400. After
            // that the loop only draws the remaining indices and counts them.
            if (batch->gathered >= call.budget) {
                ++batch->not_started;
                continue;
            }
        }
        auto one = run.one(batch->urls[i]);
        ImageOutcome outcome = co_await std::move(one);
        std::lock_guard lock(batch->mu);
        // Images still being loaded by other workers are not in the sum yet, so the total can pass
        // the budget by several images.
        batch->gathered += image_weight(outcome);
        batch->outcomes.push_back(std::move(outcome));
    }
}

}  // namespace

net::FetchPolicy remote_image_fetch_policy() {
    net::FetchPolicy p = net::default_fetch_policy();
    p.user_agent = "Velta-Mails";
    p.max_body_bytes = net::kDefaultMaxBodyBytes;
    p.timeout = std::chrono::seconds(15);
    return p;
}

AppError image_client_error(std::string_view failure) {
    return AppError::message(fmt::format(fmt::runtime(localized("client HTTP: {}", "HTTP client: {}", "HTTP-Client: {}")),
                                         failure));
}

// A policy or resolver set in the source replaces the default one whole; nothing is merged.
std::variant<net::Fetcher, AppError> build_image_fetcher(const http::Environment& env, const RemoteImageSource& source) {
    net::FetchPolicy policy = source.policy.value_or(remote_image_fetch_policy());
    auto built = source.resolver ? net::build_fetcher(std::move(policy), env, source.resolver)
                                 : net::build_fetcher(std::move(policy), env);
    if (auto* e = std::get_if<net::FetchError>(&built)) return image_client_error(net::fetch_error_display(*e));
    return std::move(std::get<net::Fetcher>(built));
}

std::string image_cache_key(std::string_view url) { return sha256_hex(url); }

// Makes one pass per entity spelling, each over the result of the pass before. "a?x=1&amp;y=2"
// becomes "a?x=1&y=2". Within a pass the new "&" is not read again, so "&amp;amp;" becomes "&amp;"
// and stays so.
std::string unescape_amp_entities(std::string url) {
    for (std::string_view entity : {std::string_view("&amp;"), std::string_view("&#38;"), std::string_view("&#x26;")}) {
        std::string out;
        out.reserve(url.size());
        for (std::size_t i = 0; i < url.size();) {
            if (url.compare(i, entity.size(), entity) == 0) {
                out += '&';
                i += entity.size();
            } else {
                out += url[i++];
            }
        }
        url = std::move(out);
    }
    return url;
}

std::vector<std::string> filter_image_urls(const std::vector<std::string>& urls) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto& url : urls) {
        const std::string probe = mail::ascii_lower(mail::trim_unicode_space(url));
        if (probe.rfind("http://", 0) != 0 && probe.rfind("https://", 0) != 0) continue;
        // Duplicates are judged by the exact text: two URLs that differ only in case or outer
        // spaces are both kept. The first occurrence sets the order.
        if (!seen.insert(image_cache_key(url)).second) continue;
        kept.push_back(url);
    }
    return kept;
}

ProxyImage read_proxy_image(http::Response response) {
    ProxyImage image;
    // The mere presence of the header marks a tracker, whatever its value.
    image.tracker = response.header("x-velta-tracker").has_value();
    auto type = response.header("content-type");
    bool usable = type && type->size() > 5 && type->rfind("image/", 0) == 0;
    // A type with a byte outside tab and printable ASCII is replaced by image/png, as is a missing
    // or non-image one. The body is kept in each case.
    if (usable)
        for (unsigned char ch : *type) usable = usable && (ch == '\t' || (ch >= 0x20 && ch <= 0x7E));
    image.mime = usable ? *type : std::string("image/png");
    image.bytes = std::move(response.body);
    return image;
}

Task<RemoteImagesResult> cache_remote_images(const RemoteImagesCall& call, std::vector<std::string> urls) {
    RemoteImagesResult result;
    result.route = call.proxy ? "proxy" : "direct";
    auto batch = std::make_shared<ImageBatch>();
    batch->urls = filter_image_urls(urls);
    if (!batch->urls.empty()) {
        auto ex = co_await asio::this_coro::executor;
        // Never more workers than URLs: with 2 URLs, at most 2 start.
        const std::size_t workers = std::min(kImagesAtOnce, batch->urls.size());
        using Ended = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
        // One slot per worker, so an end signal sent before anyone receives is kept; a lost one
        // would leave the loop below waiting.
        auto ended = std::make_shared<Ended>(ex, workers);
        for (std::size_t w = 0; w < workers; ++w)
            spawn_detached_on(strand_of(ex), image_worker(call, batch),
                              [ended] { ended->try_send(boost::system::error_code{}); });
        // Waits for one signal per worker. The workers refer to call, so this coroutine must not
        // return before they have all ended.
        for (std::size_t w = 0; w < workers; ++w) {
            auto one = ended->async_receive(asio::use_awaitable);
            co_await std::move(one);
        }
    }
    std::lock_guard lock(batch->mu);
    // Outcomes stand in completion order, so the images need not follow the order of the URLs.
    for (auto& outcome : batch->outcomes) {
        if (auto* got = std::get_if<ImageGot>(&outcome)) {
            if (got->tracker) ++result.trackers;
            result.images.push_back(std::move(got->image));
        } else if (std::holds_alternative<QuotaHit>(outcome)) {
            result.quota_exceeded = true;
        } else if (auto* code = std::get_if<ProxyCode>(&outcome)) {
            // With several proxy errors, the one that completed last is reported.
            result.proxy_error = std::move(code->code);
        } else {
            ++result.failed;
        }
    }
    if (batch->not_started) {
        // Images skipped for the budget count as failed. With 2 failures and 3 not started, the
        // result says 5.
        result.failed += batch->not_started;
        log::debug(kLog, "images distantes : {} adresses non chargées, {} octets atteints dans l'appel", batch->not_started,
                   call.budget);
    }
    co_return result;
}

}  // namespace velta::api
