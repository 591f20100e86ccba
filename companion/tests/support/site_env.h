#pragma once
// A test's own data folder and home, a local site reached through VC_SITE, and an HTTP client
// with a short time limit, for the tests that talk to the site over a real connection.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/http.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace vc::test {

class SiteEnv : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard home{"HOME", (dir / "home").string()};
    EnvGuard data{"VC_HOME", (dir / "data").string()};
    EnvGuard xdg_data{"XDG_DATA_HOME", (dir / "xdg-data").string()};
    EnvGuard xdg_config{"XDG_CONFIG_HOME", (dir / "xdg-config").string()};
    EnvGuard wine{"WINEPREFIX", (dir / "wine").string()};
    EnvGuard no_proxy{"no_proxy", "*"};
    EnvGuard site_env{"VC_SITE", std::nullopt};

    // Points VC_SITE at `base` for the rest of the test.
    void use_site(std::string const& base) {
        site_guard_.reset();  // the old guard restores its value first
        site_guard_ = std::make_unique<EnvGuard>("VC_SITE", base);
    }

    // A client that gives up after `seconds`, so that a stalled site costs the suite little.
    static std::unique_ptr<HttpClient> quick_client(std::uint32_t seconds = 2) {
        HttpClientOptions options;
        options.default_timeout_seconds = seconds;
        auto made = make_http_client(options);
        EXPECT_TRUE(made.ok());
        return made.ok() ? std::move(*made) : nullptr;
    }

    // The port of a site that was running and is gone.
    static int closed_port() {
        TestSite gone;
        return gone.port();
    }

private:
    std::unique_ptr<EnvGuard> site_guard_;
};

}  // namespace vc::test
