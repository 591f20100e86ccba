#pragma once
// The saves of the data folder's files that failed and were not made good since: what the
// command-line mode reports at its end and the tray application shows in its status.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vc {

class SaveFailures {
public:
    // Notes how a save of the data folder's file `name` went: a failure replaces the file's
    // text, "Couldn't save {path}: {system message}"; a success removes it, as the file on
    // disk is then current again.
    void note(std::string_view name, Result<void> const& saved);

    bool empty() const { return by_file_.empty(); }
    // True while the last save of the data folder's file `name` failed.
    bool failed(std::string_view name) const;
    // One text per file whose last save failed, in byte order of the paths.
    std::vector<std::string> texts() const;

private:
    std::map<std::filesystem::path, std::string> by_file_;
};

}  // namespace vc
