// The stand-in for the maker's services, in a process of its own for the
// newsletter benchmark, with one list of N active subscribers: the
// benchmark's memory figure is the sender's alone.
//
//   corvane_bench_lists_service N
//
// Prints its API base on the first line and serves until SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fake_maker_services.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SUBSCRIBERS\n", argv[0]);
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the listener threads inherit the mask

    auto model = velta::test::default_services_model();
    model.lists = velta::test::sample_lists();
    auto& list = model.lists[0];
    list.subscribers.clear();
    list.subscribers.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        list.subscribers.push_back({"sub-" + n, "reader" + n + "@example.net",
                                    i % 3 == 0 ? std::optional<std::string>("Reader " + n) : std::nullopt, "active",
                                    "https://lists.example/u/sub-" + n, "form", {}});
    }
    velta::test::FakeMakerServices services(false, std::move(model));
    std::printf("%s\n", services.api_base_url().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop, &received);
    return 0;
}
