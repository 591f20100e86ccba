// The local test site as a program of its own, for scripts/demo: it listens on 127.0.0.1,
// prints its port on the first line of standard output, answers like the site (tokens
// required) until standard input closes or it gets SIGTERM or SIGINT, then prints what it
// took and exits.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "support/test_site.h"

namespace {

// Turns the end of standard input into a SIGTERM for the waiting main thread.
void wait_for_end_of_input() {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
}

}  // namespace

int main() {
    // Blocked before any thread starts, so that every thread inherits the mask and only
    // sigwait below takes the signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    vc::test::SiteOptions options;
    options.require_token = true;
    vc::test::TestSite site(options);
    if (!site.running()) {
        std::fprintf(stderr, "demo site: %s\n", site.error().c_str());
        return 1;
    }
    std::printf("%d\n", site.port());
    std::fflush(stdout);

    std::thread(wait_for_end_of_input).detach();
    int received = 0;
    sigwait(&stop_signals, &received);

    std::printf(
        "The local site took %zu registration(s), %zu batch(es) in %zu upload request(s), %zu item cache request(s)\n",
        site.issued_tokens().size(), site.stored_batches().size(), site.requests_to(vc::test::kUploadPath).size(),
        site.requests_to(vc::test::kHotfixPath).size());
    std::fflush(stdout);
    return 0;
}
