#pragma once
// A write_atomic hook for tests: it fails one chosen step, counting the steps of every write
// from its installation on, and notes what each target held after its last replacement, so
// that a test can tell a whole file from a damaged one after the failure.

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace vc::test {

class FailingWrites : public WriteHook {
public:
    // Fails step number `fail_at` (from 0; `done` is not a step) with `error`; none when nullopt.
    explicit FailingWrites(std::optional<std::size_t> fail_at = std::nullopt, int error = ENOSPC)
        : fail_at_(fail_at), error_(error), replaced_(set_write_hook(this)) {}
    ~FailingWrites() override { set_write_hook(replaced_); }
    FailingWrites(FailingWrites const&) = delete;
    FailingWrites& operator=(FailingWrites const&) = delete;

    int at(WriteStep step, std::filesystem::path const& target) override {
        if (step == WriteStep::done) {
            written[target] = read_file(target).value_or("<unreadable>");
            return 0;
        }
        steps.push_back(step);
        targets.push_back(target);
        return fail_at_ && steps.size() - 1 == *fail_at_ ? error_ : 0;
    }

    // True when the chosen step came and was made to fail.
    bool failed() const { return fail_at_ && steps.size() > *fail_at_; }

    std::vector<WriteStep> steps;                          // every step met, in order
    std::vector<std::filesystem::path> targets;            // the target of each step
    std::map<std::filesystem::path, std::string> written;  // each replaced target's new bytes

private:
    std::optional<std::size_t> fail_at_;
    int error_;
    WriteHook* replaced_;
};

// Temporary files of write_atomic (".{name}.{pid}.tmp") anywhere below `folder`.
inline std::vector<std::filesystem::path> temp_files_below(std::filesystem::path const& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string const name = it->path().filename().string();
        if (name.starts_with('.') && name.ends_with(".tmp")) found.push_back(it->path());
    }
    return found;
}

}  // namespace vc::test
