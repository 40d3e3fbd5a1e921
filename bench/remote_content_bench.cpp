// Remote content against its anchors, each pair in one run: the guarded
// fetch of a 1 MiB and a 12 MiB body from a loopback host (admitted by the
// test filter) against a plain libcurl easy transfer of the same URL; SVG
// rendering over a small corpus against a bare librsvg and cairo render of
// the same files; the avatars of 200 addresses with fresh cache rows against
// a loop of db_get_avatar plus base64 over the same rows.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cairo.h>
#include <curl/curl.h>
#include <librsvg/rsvg.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "api/avatar.h"
#include "api/avatar_lookup.h"
#include "bench_support.h"
#include "core/base64.h"
#include "core/runtime.h"
#include "http/curl_engine.h"
#include "message/svg_raster.h"
#include "net/fetcher.h"
#include "storage/db/image_cache.h"
#include "storage/open.h"

namespace velta::bench {
namespace {

namespace fs = std::filesystem;

// One body over and over on 127.0.0.1, one connection per request.
class BodyServer {
public:
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reads back
    // which one it was. That way parallel runs do not collide on a fixed number.
    explicit BodyServer(std::size_t size) : body_(size, 'b') {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, because the loop reads the descriptor and the body. The socket is already
        // listening, so a client that connects before the thread runs simply waits in the backlog.
        thread_ = std::thread([this] { loop(); });
    }
    // The flag is set first, then the thread is joined, then the listening socket is closed.
    // Closing it earlier would pull the descriptor from under a running poll.
    ~BodyServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/body", port_); }
    std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }

private:
    void loop() {
        // The length and the close header are the same for each answer, so the head is formatted
        // once. The client learns the end of the body from Content-Length.
        const std::string head =
            fmt::format("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                        body_.size());
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit brings the loop back to the stop flag. Blocking in accept instead
            // would leave the destructor waiting in join for a connection that does not come.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            char buf[4096];
            std::string req;
            // A request may arrive in pieces, so reading goes on until the empty line that ends
            // its headers. A closed or failed connection ends the wait as well.
            while (req.find("\r\n\r\n") == std::string::npos) {
                auto n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            send_all(c, head);
            send_all(c, body_);
            ::close(c);
        }
    }
    // One send may take just part of a large body, so the rest is sent from where it stopped. An
    // error gives up on this client, and the server goes on to the next.
    static void send_all(int c, const std::string& s) {
        std::size_t at = 0;
        while (at < s.size()) {
            // Without MSG_NOSIGNAL, a client that hangs up early would raise SIGPIPE and end the
            // whole benchmark process.
            auto n = ::send(c, s.data() + at, s.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }

    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    // Written by the destroying thread and read by the loop, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The benchmark argument counts MiB, so 12 gives 12,582,912 bytes.
std::size_t mib(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) * 1024 * 1024; }

// The URL is taken by value and lives in the coroutine; the fetcher is a reference and has to
// outlive it. A failed fetch gives 0, which cannot equal a body of 1 MiB or more.
Task<std::size_t> fetched_size(const net::Fetcher& fetcher, std::string url) {
    auto fetching = net::fetch(fetcher, std::move(url));
    net::FetchOutcome out = co_await std::move(fetching);
    auto* got = std::get_if<net::Fetched>(&out);
    co_return got ? got->bytes.size() : 0;
}

void BM_GuardedFetch(benchmark::State& state) {
    // The server must exist before the policy, since its port is known only once it is bound.
    // Being declared first, it also outlives the runtime and the fetcher.
    BodyServer server(mib(state));
    Runtime rt(1, 2);
    http::Environment env;
    env.engine = http::Engine::create(rt.executor());
    env.blocking = rt.blocking_executor();
    // Starts from the default policy and replaces two settings: the address filter, which here
    // admits loopback addresses alone, and the port list, which names the server's port.
    net::FetchPolicy policy = net::default_fetch_policy();
    policy.address_filter = std::make_shared<const net::AddressFilter>(
        [](const boost::asio::ip::address& a) { return a.is_loopback(); });
    policy.allowed_ports = std::vector<std::uint16_t>{server.port()};
    // std::get throws if the builder returned something other than a fetcher, so the loop cannot
    // start with a refused policy.
    auto fetcher = std::get<net::Fetcher>(net::build_fetcher(policy, env));
    // The server's body and the runtime are resident by now and fall into the base. The peak then
    // covers all rounds together, unlike a probe around a single call.
    reset_peak();
    const long base = status_kib("VmHWM:");
    for (auto _ : state) {
        // Only the size leaves the coroutine: the future would hold a copy of the body.
        auto size = asio::co_spawn(rt.executor(), fetched_size(fetcher, server.url()), asio::use_future).get();
        if (size != mib(state)) state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(size);
    }
    state.counters["peak_above_start_kib"] = static_cast<double>(status_kib("VmHWM:") - base);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib(state)));
}
// The transfer runs on the runtime's threads while this one waits on the future, so wall time is
// measured.
BENCHMARK(BM_GuardedFetch)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// libcurl's write callback. It must return exactly the number of bytes it was handed, as another
// value makes libcurl abort the transfer.
std::size_t into_string(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

void BM_PlainCurlFetch(benchmark::State& state) {
    BodyServer server(mib(state));
    reset_peak();
    const long base = status_kib("VmHWM:");
    for (auto _ : state) {
        std::string body;
        // A new handle each round means no connection or cache is carried over from the round
        // before.
        CURL* easy = curl_easy_init();
        // libcurl copies string options, so the temporary URL may go away after this call.
        curl_easy_setopt(easy, CURLOPT_URL, server.url().c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &into_string);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        // The star turns off proxies for every host, so a proxy set in the environment cannot get
        // between the client and the loopback server.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("transfer failed");
        curl_easy_cleanup(easy);
        benchmark::DoNotOptimize(body);
    }
    state.counters["peak_above_start_kib"] = static_cast<double>(status_kib("VmHWM:") - base);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib(state)));
}
BENCHMARK(BM_PlainCurlFetch)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::uint8_t> gzip(const std::string& s) {
    z_stream z{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of its own
    // wrapper.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings just made, so it is asked for after the init. It covers
    // the worst case, which lets a single deflate call with Z_FINISH complete the stream.
    std::vector<std::uint8_t> out(deflateBound(&z, s.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer from the worst-case bound down to the bytes really written; otherwise zeros
    // would trail the gzip data.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Icons, a 2048-pixel illustration and a gzip drawing.
std::vector<std::vector<std::uint8_t>> svg_corpus() {
    std::vector<std::vector<std::uint8_t>> out;
    auto add = [&](const std::string& s) { out.emplace_back(s.begin(), s.end()); };
    // Eight icons that differ in the circle's radius, from 4 to 11.
    for (int i = 0; i < 8; ++i)
        add(fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
                        R"(<circle cx="12" cy="12" r="{}" fill="#3a7"/><path d="M4 12h16M12 4v16" stroke="#222" )"
                        R"(stroke-width="2"/></svg>)",
                        4 + i));
    std::string art = R"(<svg xmlns="http://www.w3.org/2000/svg" width="2048" height="1536">)"
                      R"(<defs><linearGradient id="g"><stop offset="0" stop-color="#f80"/><stop offset="1" )"
                      R"(stop-color="#08f"/></linearGradient></defs>)";
    // The remainders scatter 400 half-transparent, overlapping rectangles, the same way each run:
    // number 20 lands at x 40, y 1220 and measures 60 by 50. The raw string needs its x delimiter
    // because the gradient reference contains a parenthesis followed by a quote, which would end a
    // plain one.
    for (int i = 0; i < 400; ++i)
        art += fmt::format(R"x(<rect x="{}" y="{}" width="{}" height="{}" rx="8" fill="url(#g)" opacity="0.6"/>)x",
                           (i * 97) % 1900, (i * 61) % 1400, 40 + i % 120, 30 + i % 90);
    art += "</svg>";
    add(art);
    std::string drawing = R"(<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512">)";
    // Multiplying by 0x10101 repeats the index in all three colour channels, giving greys from
    // 000000 to c7c7c7. The format pads to six digits, so circle 1 gets 010101.
    for (int i = 0; i < 200; ++i)
        drawing += fmt::format(R"(<circle cx="{}" cy="{}" r="{}" fill="none" stroke="#{:06x}"/>)", (i * 37) % 512,
                               (i * 53) % 512, 5 + i % 40, (i * 0x10101) & 0xFFFFFF);
    drawing += "</svg>";
    // The one compressed entry, so both renderers also have to unpack gzip data.
    out.push_back(gzip(drawing));
    return out;
}

void BM_SvgToPng(benchmark::State& state) {
    // Built before the loop, which keeps formatting and compression out of the time. One round
    // then renders all ten drawings.
    const auto corpus = svg_corpus();
    for (auto _ : state)
        for (const auto& svg : corpus) {
            auto png = mail::svg_to_png(svg);
            if (!png.ok()) state.SkipWithError("render failed");
            benchmark::DoNotOptimize(png);
        }
}
BENCHMARK(BM_SvgToPng)->Unit(benchmark::kMillisecond);

// cairo hands over the PNG in chunks, so each is added behind the earlier ones.
cairo_status_t append(void* out, const unsigned char* data, unsigned int n) {
    static_cast<std::vector<std::uint8_t>*>(out)->insert(static_cast<std::vector<std::uint8_t>*>(out)->end(), data,
                                                         data + n);
    return CAIRO_STATUS_SUCCESS;
}

void BM_BareRsvgRender(benchmark::State& state) {
    const auto corpus = svg_corpus();
    for (auto _ : state)
        for (const auto& svg : corpus) {
            RsvgHandle* h = rsvg_handle_new_from_data(svg.data(), svg.size(), nullptr);
            double w = 0, hgt = 0;
            rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt);
            // Limits the longer side to 2048 pixels and does not enlarge. A 4096 by 1024 drawing
            // would get 0.5 and become 2048 by 512; a 24-pixel icon would compute 85.3 and is held
            // at 1.
            const double scale = std::min(1.0, 2048 / std::max(w, hgt));
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(w * scale)),
                                                            static_cast<int>(std::ceil(hgt * scale)));
            cairo_t* cr = cairo_create(s);
            cairo_scale(cr, scale, scale);
            // The viewport is in unscaled units because the context already carries the scale;
            // scaled sizes here would shrink the drawing twice.
            RsvgRectangle vp{0, 0, w, hgt};
            rsvg_handle_render_document(h, cr, &vp, nullptr);
            // The surface has its own reference and outlives the context, so it can still be
            // written out as PNG below.
            cairo_destroy(cr);
            std::vector<std::uint8_t> png;
            cairo_surface_write_to_png_stream(s, append, &png);
            cairo_surface_destroy(s);
            g_object_unref(h);
            benchmark::DoNotOptimize(png);
        }
}
BENCHMARK(BM_BareRsvgRender)->Unit(benchmark::kMillisecond);

// A fixed time for both storing and looking up. Rows are stamped 60 seconds before it, so their
// age does not depend on the real clock.
constexpr std::int64_t kNow = 1800000000;

// The directory is declared before the database, so the store's hold on the database is released
// before the directory goes.
struct AvatarStore {
    TempDir dir;
    std::shared_ptr<storage::Db> db;
    std::vector<std::string> addresses;
    AvatarStore() {
        storage::DbOpenOptions o;
        o.key = std::string(64, 'b');
        o.vec_extension = CORVANE_VEC0_SO;
        auto opened = storage::db_open(dir.path / "avatars.sqlite", o);
        if (!opened.ok()) throw std::runtime_error(opened.error().text());
        db = *opened;
        // Not a real picture: the bytes are merely stored and encoded. Each 6,000 bytes become
        // 8,000 characters of base64.
        const std::string picture(6000, 'p');
        for (int i = 0; i < 200; ++i) {
            addresses.push_back(fmt::format("person{}@bench.example", i));
            (void)storage::db_put_avatar(*db, addresses.back(),
                                         storage::CachedImage{"image/png", storage::Bytes(picture.begin(), picture.end())},
                                         kNow - 60);
        }
    }
};

void BM_AvatarsFreshRows(benchmark::State& state) {
    AvatarStore store;
    Runtime rt(2, 4);
    http::Environment env;
    env.engine = http::Engine::create(rt.executor());
    env.blocking = rt.blocking_executor();
    auto fetcher = std::move(api::avatar_http_client(env, api::AvatarSource{}).value());
    storage::SvgRenderGate gate;
    api::AvatarLookup lookup{store.db, fetcher, std::string(api::kAvatarServiceBase), kNow, gate, rt.blocking_executor()};
    for (auto _ : state) {
        // All 200 addresses go into one lookup. Preparing the address list is inside the timed
        // part as well.
        auto found = asio::co_spawn(rt.executor(), api::lookup_avatars(lookup, api::avatar_addresses(store.addresses)),
                                    asio::use_future)
                         .get();
        // Each address has a row, so a smaller result means a picture was missed and the time
        // would not be that of cached rows.
        if (found.size() != 200) state.SkipWithError("a cached picture was missed");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_AvatarsFreshRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AvatarRowsLoop(benchmark::State& state) {
    AvatarStore store;
    for (auto _ : state) {
        std::map<std::string, std::string> found;
        for (const auto& a : store.addresses) {
            auto row = storage::db_get_avatar(*store.db, a);
            // The checks must run in this order, as each one guards the next dereference: the read
            // succeeded, a row exists, and it holds picture bytes.
            if (row.ok() && *row && (*row)->bytes)
                found.emplace(a, "data:" + (*row)->mime.value_or("") + ";base64," + base64_encode(*(*row)->bytes));
        }
        benchmark::DoNotOptimize(found);
    }
}
// Everything here runs on the calling thread, so its CPU time already covers the work and no wall
// time is asked for.
BENCHMARK(BM_AvatarRowsLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velta::bench
