// The cost of HTTPS requests to the local test site, with the public roots built into the
// program (and the site's own certificate) as the trust anchors: one request on a new
// connection, one on a kept connection (the site closes it after 5 requests), and building
// a client: with roots of its own it reads them, while the built-in ones are read by the
// first client of the process only.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/http.h"
#include "platform/linux/root_certs.h"
#include "support/test_site.h"

namespace {

std::string roots_and(std::string const& site_certificate) {
    return std::string(vc::builtin_root_certificates()) + site_certificate;
}

void https_request(benchmark::State& state, bool keep_connections) {
    ::setenv("no_proxy", "*", 1);
    vc::test::SiteOptions options;
    options.https = true;
    options.keep_connections = keep_connections;
    vc::test::TestSite site(options);
    if (!site.running()) {
        state.SkipWithError(site.error().c_str());
        return;
    }
    vc::HttpClientOptions client_options;
    client_options.root_certificates_pem = roots_and(site.certificate_pem());
    auto made = vc::make_http_client(client_options);
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    std::unique_ptr<vc::HttpClient> client = std::move(*made);  // gone before the site
    vc::HttpRequest request;
    request.url = site.base_url() + vc::test::kHotfixPath;
    for (auto _ : state) {
        auto answer = client->send(request);
        if (!answer || answer->status != 200) {
            state.SkipWithError(answer ? "the site did not answer 200" : answer.error().c_str());
            break;
        }
    }
}
BENCHMARK_CAPTURE(https_request, new_connection, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(https_request, kept_connection, true)->UseRealTime()->Unit(benchmark::kMillisecond);

void make_client(benchmark::State& state, bool own_roots) {
    vc::HttpClientOptions options;
    if (own_roots) options.root_certificates_pem = roots_and("");
    for (auto _ : state) {
        auto made = vc::make_http_client(options);
        if (!made) {
            state.SkipWithError(made.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(made);
    }
}
BENCHMARK_CAPTURE(make_client, own_roots, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(make_client, builtin_roots, false)->Unit(benchmark::kMillisecond);

}  // namespace
