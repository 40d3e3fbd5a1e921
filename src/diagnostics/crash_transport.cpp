/*
 * Hands envelopes from callers to a single worker thread that posts them with libcurl. send queues
 * under mu_ and signals wake_; run takes them in order, releases the lock for the transfer and
 * signals idle_ once the queue is drained, which is what flush waits for. mu_ guards queue_, busy_
 * and stopping_. dsn_ and client_name_ are set before the thread starts and then only read, so
 * post uses them without the lock.
 */
#include "diagnostics/crash_transport.h"

#include <curl/curl.h>
#include <pthread.h>

#include "core/log.h"

namespace velta::diagnostics {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::diagnostics";
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kRequestTimeoutSeconds = 30;

// Reports the whole body as consumed; a smaller count would make libcurl abort the transfer.
std::size_t discard_body(char*, std::size_t size, std::size_t n, void*) { return size * n; }

}  // namespace

CrashTransport::CrashTransport(CrashDsn dsn, std::string client_name)
    : dsn_(std::move(dsn)), client_name_(std::move(client_name)) {
    thread_ = std::thread([this] { run(); });
}

CrashTransport::~CrashTransport() {
    flush(kShutdownWait);
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    // A POST under way is still waited for here, bounded by the request timeout.
    thread_.join();
}

void CrashTransport::send(std::string envelope) {
    {
        std::lock_guard lock(mu_);
        if (stopping_ || queue_.size() >= kQueueLimit) {
            log::debug(kLogTarget, "rapport d'incident abandonné : file pleine");
            return;
        }
        queue_.push_back(std::move(envelope));
    }
    wake_.notify_one();
}

bool CrashTransport::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // An empty queue is not enough: the envelope in transfer has already left it, and only busy_
    // still shows it. True means handled, not delivered.
    return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

void CrashTransport::run() {
    // Linux allows 15 characters for a thread name; this one has 14.
    pthread_setname_np(pthread_self(), "velta-rapports");
    std::unique_lock lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        std::string envelope = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop, so flush cannot see an empty queue while an envelope
        // is taken but not yet marked.
        busy_ = true;
        lock.unlock();
        post(envelope);
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

void CrashTransport::post(const std::string& envelope) {
    CURL* curl = curl_easy_init();
    if (!curl) return;
    std::string url = dsn_.envelope_url();
    std::string auth = "X-Sentry-Auth: " + dsn_.auth_header(client_name_);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "Expect:");  // no round trip waiting for "100 Continue"
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only this pointer, so envelope must live until the transfer ends. The explicit
    // size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    // Keeps libcurl from using signals for timeouts, which do not go well with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard_body);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, client_name_.c_str());
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The endpoint is a deployment secret of sorts: neither the URL nor the key is logged.
    if (rc != CURLE_OK) log::debug(kLogTarget, "rapport d'incident non envoyé : {}", curl_easy_strerror(rc));
    else if (status >= 300) log::debug(kLogTarget, "rapport d'incident refusé (HTTP {})", status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

}  // namespace velta::diagnostics
