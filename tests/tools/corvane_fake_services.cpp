// Starts the stand-in for the maker's services with its default model and
// prints what to put into the program's settings, so that a developer can
// point a real Corvane at it by hand (plain http: loopback is allowed):
//
//   api_base_url=http://127.0.0.1:41234
//   directory_base_url=http://127.0.0.1:41235
//   directory_session_token=session-alice
//
// It serves until it is interrupted (SIGINT or SIGTERM).

#include <signal.h>

#include <cstdio>
#include <string>

#include "support/fake_image_routes.h"
#include "support/fake_maker_services.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the listener threads inherit the mask

    velta::test::FakeMakerServices services;
    // Health, usage, the token issuer and the image proxy (no picture registered).
    velta::test::FakeImageRoutes images(services);
    std::printf("api_base_url=%s\n", services.api_base_url().c_str());
    std::printf("directory_base_url=%s\n", services.directory_base_url().c_str());
    std::printf("directory_session_token=%s\n", std::string(velta::test::kDefaultSessionToken).c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop, &received);
    return 0;
}
