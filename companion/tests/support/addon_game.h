#pragma once
// A machine of the test's own (see isolated_env.h) with a game folder whose _retail_ flavor has
// the add-on installed, and the paths of the files that a writing reading pass replaces.

#include <filesystem>
#include <string>

#include "support/isolated_env.h"
#include "support/temp_dir.h"

namespace vc::test {

struct AddonGame {
    TempDir tmp;
    IsolatedEnv env{tmp};
    std::filesystem::path game = tmp / "game";
    std::filesystem::path addon_file = game / "_retail_" / "WTF" / "Account" / "ACC" / "SavedVariables" / "Velmora.lua";
    std::filesystem::path queue_file = tmp / "data" / "queue.json";
    std::filesystem::path state_file = tmp / "data" / "state.json";
    std::filesystem::path uploaded_file =
        game / "_retail_" / "Interface" / "AddOns" / "Velmora" / "Data" / "Uploaded.lua";

    AddonGame() { std::filesystem::create_directories(uploaded_file.parent_path().parent_path()); }

    // queue.json and state.json as given, and no Uploaded.lua.
    void put_back(std::string const& queue, std::string const& state) const {
        write_file(queue_file, queue);
        write_file(state_file, state);
        std::filesystem::remove_all(uploaded_file.parent_path());
    }
};

}  // namespace vc::test
