#pragma once
// The environment of a test that runs the engine: the data folder, the home folder and the
// Wine prefix (where the game discovery looks for the registry and the default places) all
// inside the test's temporary folder, and no XDG folder of the machine's.

#include "support/temp_dir.h"

namespace vc::test {

struct IsolatedEnv {
    explicit IsolatedEnv(TempDir const& tmp)
        : home("HOME", (tmp / "home").string()),
          data("VC_HOME", (tmp / "data").string()),
          wine("WINEPREFIX", (tmp / "wine").string()),
          xdg_data("XDG_DATA_HOME", std::nullopt),
          xdg_config("XDG_CONFIG_HOME", std::nullopt) {}

    EnvGuard home;
    EnvGuard data;  // VC_HOME: TMP/data
    EnvGuard wine;
    EnvGuard xdg_data;
    EnvGuard xdg_config;
};

}  // namespace vc::test
