#pragma once
// The environment of a test that runs the engine: the data folder, the home folder and the
// Wine prefix (where the game discovery looks for the registry and the default places) all
// inside the test's temporary folder, no XDG folder of the machine's, and no display.

#include "support/temp_dir.h"

namespace vc::test {

struct IsolatedEnv {
    explicit IsolatedEnv(TempDir const& tmp)
        : home("HOME", (tmp / "home").string()),
          data("VC_HOME", (tmp / "data").string()),
          wine("WINEPREFIX", (tmp / "wine").string()),
          xdg_data("XDG_DATA_HOME", std::nullopt),
          xdg_config("XDG_CONFIG_HOME", std::nullopt),
          display("DISPLAY", std::nullopt),
          wayland("WAYLAND_DISPLAY", std::nullopt) {}

    EnvGuard home;
    EnvGuard data;  // VC_HOME: TMP/data
    EnvGuard wine;
    EnvGuard xdg_data;
    EnvGuard xdg_config;
    EnvGuard display;  // no window system: the tray application cannot start
    EnvGuard wayland;
};

}  // namespace vc::test
