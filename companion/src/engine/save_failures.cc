/*
 * Keeps one failure text per data folder file, keyed by its full path under data_dir(), so a later
 * successful save of the same name clears it; texts() lists them in the map's path order.
 */
#include "engine/save_failures.h"

#include "platform/files.h"

namespace vc {

void SaveFailures::note(std::string_view name, Result<void> const& saved) {
    std::filesystem::path path = data_dir() / name;
    if (saved) {
        by_file_.erase(path);
        return;
    }
    std::string text = "Couldn't save " + path.string() + ": " + saved.error();
    by_file_.insert_or_assign(std::move(path), std::move(text));
}

bool SaveFailures::failed(std::string_view name) const {
    return by_file_.contains(data_dir() / name);
}

std::vector<std::string> SaveFailures::texts() const {
    std::vector<std::string> out;
    out.reserve(by_file_.size());
    for (auto const& [path, text] : by_file_) out.push_back(text);
    return out;
}

}  // namespace vc
