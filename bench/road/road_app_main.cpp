// Ours in the page-road benchmark: the program's shell, with its context,
// asset scheme, page script, gate, router and runtime, serving a page of its
// own that runs the benchmark's loop through the page's `invoke`. The one
// command, bench_payload, answers a JSON string of the size asked from a
// runtime worker, as the program's commands answer.

#include <brotli/encode.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "platform/assets/embedded_assets.h"
#include "platform/context/app_context.h"
#include "platform/context/csp.h"
#include "platform/shell/shell.h"
#include "road/road_loop.h"

namespace {

using namespace velta;
using namespace velta::bench::road;

// n goes in as the room in the buffer and comes back as the bytes written, hence the resize. A
// failed compression ends the program, so callers get a complete blob.
std::vector<unsigned char> brotli(std::string_view in) {
    std::size_t n = BrotliEncoderMaxCompressedSize(in.size()) + 16;
    std::vector<unsigned char> out(n);
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &n, out.data()))
        std::abort();
    out.resize(n);
    return out;
}

// The page and its script, laid out as the asset generator lays out the
// front end's files: sorted by path, compressed, the script's digest listed.
struct BenchPage {
    // The later members point into the earlier ones: digest_view into digest, files into the two
    // blobs, table into files and digest_view. A copy would still point into its source, so the
    // object has to stay where it was built.
    std::string script;
    std::vector<unsigned char> html_blob;
    std::vector<unsigned char> script_blob;
    std::string digest;
    std::string_view digest_view;
    std::vector<platform::EmbeddedFile> files;
    platform::EmbeddedAssetTable table{};

    explicit BenchPage(const RoadPlan& plan) {
        // The answer is JSON text whose two quotes vanish when the page reads it, so a size of 100
        // bytes gives a string of 98 characters.
        script = "function roadCall(args) { return window.__CORVANE_SHELL__.invoke(\"bench_payload\", args); }\n"
                 "function roadLength(size) { return size - 2; }\n" +
                 road_loop_script(plan);
        html_blob = brotli(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>road</title></head>"
            "<body><script src=\"/road.js\"></script></body></html>");
        script_blob = brotli(script);
        // The digest is taken of the plain script, not of the compressed blob.
        digest = platform::script_digest_of(script).source;
        digest_view = digest;
        // The entries take the blobs' addresses and sizes, so both blobs must be final by now.
        files = {{"/index.html", html_blob.data(), html_blob.size()},
                 {"/road.js", script_blob.data(), script_blob.size()}};
        table = {files.data(), files.size(), &digest_view, 1, nullptr, 0};
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    auto args = parse_road_args(argc, argv, why);
    if (!args) {
        std::fprintf(stderr, "corvane_road_app: %s\n", why.c_str());
        return 64;
    }
    SampleFile samples(args->samples_path);
    if (!samples.ok()) {
        std::fprintf(stderr, "corvane_road_app: cannot write %s\n", args->samples_path.c_str());
        return 73;
    }
    // The answers are made before the first call so that building them stays out of the measured
    // time. The map is not changed afterwards, and its strings keep their addresses, which the
    // worker relies on.
    std::map<std::size_t, std::string> answers;
    for (std::size_t size : args->plan.sizes) answers.emplace(size, json_answer_of_size(size));

    // The table only points into page, which is therefore a local of main that lives as long as
    // the shell.
    const BenchPage page(args->plan);
    auto context = platform::build_app_context_on_context_thread(page.table);
    if (!context.ok()) {
        std::fprintf(stderr, "corvane_road_app: %s\n", context.error().text().c_str());
        return 70;
    }
    auto created = platform::Shell::create(std::move(context).value(), {});
    if (!created.ok()) {
        std::fprintf(stderr, "corvane_road_app: %s\n", created.error().text().c_str());
        return 69;
    }
    platform::Shell& shell = **created;
    Runtime runtime;
    int status = 0;
    ArrivalClock arrivals;
    ArrivalCount arrived(args->count_path);
    // The handler captures main's locals by reference, so they must live until run returns. Other
    // commands return false before the clock and the count are touched, so they cannot disturb the
    // figures.
    shell.set_command_handler([&](platform::Invocation& call) {
        if (call.request.name != "bench_payload") return false;
        // Taken first, as in the anchor, so that both programs measure the same span.
        const double gap_us = arrivals.tick();
        arrived.add();
        auto step = parse_road_step(call.request.args_json);
        if (!step) {
            call.resolver.reject("malformed step");
            return true;
        }
        // This is done before the check for the end, because the closing call carries the last
        // timed sample.
        if (step->last) {
            step->last->us = gap_us;
            samples.add(*step->last);
        }
        if (step->done) {
            samples.flush();
            if (!step->error.empty()) {
                std::fprintf(stderr, "corvane_road_app: the page's loop failed: %s\n", step->error.c_str());
                status = 2;
            }
            // The page awaits this last call but ignores its value, so null is enough.
            call.resolver.resolve("null");
            shell.quit();
            return true;
        }
        auto answer = answers.find(step->size);
        if (answer == answers.end()) {
            call.resolver.reject("no answer of that size");
            return true;
        }
        // The closure takes a pointer to the prepared text rather than a copy, so posting a 1 MiB
        // answer costs no more than a small one. The resolver is moved in, so the handler must not
        // use it after this; the lambda is mutable so the resolver is not const inside.
        boost::asio::post(runtime.executor(), [text = &answer->second, resolver = std::move(call.resolver)]() mutable {
            resolver.resolve(*text);
        });
        return true;
    });
    const int ran = shell.run();
    // The runtime is stopped while the answers its workers read still exist.
    runtime.stop();
    samples.flush();
    std::fflush(stderr);
    // std::exit does not run the destructors of main's locals, so the samples were flushed by hand
    // above. A nonzero code from the shell wins over the status 2 of a failed loop.
    std::exit(ran != 0 ? ran : status);
}
