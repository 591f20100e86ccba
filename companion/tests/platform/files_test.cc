/*
 * Tests for the file helpers under temp folders. They cover where the data folder comes from in
 * the environment, and how write_atomic writes through a temporary file and a rename without
 * harming the old target on any failure. They also check that reads accept only regular files, and
 * that a read file's identity lets it be kept under a second name. The rest covers cleaning up
 * temporary files of processes that have ended and hiding account names in displayed paths.
 * Results are compared through sorted folder listings, so leftover temporary files show up as
 * extra names.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

#include "platform/files.h"
#include "support/dead_process.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"

namespace vc {
namespace {

using test::EnvGuard;
using test::TempDir;
namespace fs = std::filesystem;

// Includes dot-files, so a temporary file left beside a target makes the comparison fail.
std::vector<std::string> names_in(fs::path const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so sorting lets tests compare against a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DataDir, FollowsTheEnvironment) {
    using Env = std::optional<std::string>;
    struct Case {
        Env vc_home, xdg_data_home, home, tmpdir;
        std::string expected;
    };
    // The rows show the lookup order. A non-empty VC_HOME is used as is, even when relative.
    // Otherwise an absolute XDG_DATA_HOME gets the id appended, then HOME/.local/share, then
    // TMPDIR, then /tmp. For example, the third row has an empty VC_HOME and XDG_DATA_HOME
    // "/x/data", giving "/x/data/pro.corvath.velmora".
    Case const cases[] = {
        {"/srv/vc", "/x", "/h", {}, "/srv/vc"},
        {"relative/dir", {}, "/h", {}, "relative/dir"},
        {"", "/x/data", "/h", {}, "/x/data/pro.corvath.velmora"},
        {{}, "", "/h", {}, "/h/.local/share/pro.corvath.velmora"},
        {{}, "not/absolute", "/h", {}, "/h/.local/share/pro.corvath.velmora"},
        {{}, {}, {}, "/t", "/t/pro.corvath.velmora"},
        {{}, {}, "", {}, "/tmp/pro.corvath.velmora"},
    };
    for (auto const& c : cases) {
        // All four variables are set on every row, so no value from the previous row can change
        // the result.
        EnvGuard a("VC_HOME", c.vc_home), b("XDG_DATA_HOME", c.xdg_data_home), d("HOME", c.home), e("TMPDIR", c.tmpdir);
        EXPECT_EQ(data_dir(), fs::path(c.expected)) << c.expected;
    }
    // An empty VC_HOME counts as no home at all, which is why row three falls through to
    // XDG_DATA_HOME.
    EnvGuard home("VC_HOME", "");
    EXPECT_EQ(home_from_env(), std::nullopt);
}

TEST(WriteAtomic, CreatesFoldersAndReplacesTheFile) {
    TempDir dir;
    auto target = dir / "D" / "sub" / "config.json";
    ASSERT_TRUE(write_atomic(target, "old")) << "first write";
    // The length argument keeps the embedded NUL, so a write that stopped at the first zero byte
    // would be caught.
    std::string bytes("new\0bytes\n", 10);
    auto written = write_atomic(target, bytes);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(test::read_file(target), bytes);
    // Only the target remains, so the temporary file was renamed away rather than copied.
    EXPECT_EQ(names_in(dir / "D" / "sub"), std::vector<std::string>{"config.json"});

    ASSERT_TRUE(write_atomic(dir / "D" / "\xff.json", "x")) << "a name that is not UTF-8";
    EXPECT_EQ(test::read_file(dir / "D" / "\xff.json"), "x");
    EXPECT_EQ(names_in(dir / "D"), (std::vector<std::string>{"sub", "\xff.json"}));
}

TEST(WriteAtomic, TemporaryFileNames) {
    auto pid = std::to_string(::getpid());
    // The temporary name is the target's name with a leading dot and the pid, in the same folder,
    // so the rename stays on one file system. A name that is not UTF-8, or an empty name from a
    // trailing slash, falls back to "file".
    EXPECT_EQ(atomic_temp_path("/d/state.json"), fs::path("/d/.state.json." + pid + ".tmp"));
    EXPECT_EQ(atomic_temp_path("/d/\xff\xfe.json"), fs::path("/d/.file." + pid + ".tmp"));
    EXPECT_EQ(atomic_temp_path("rel/"), fs::path("rel/.file." + pid + ".tmp"));
}

// The target is a folder that is not empty: rename(2) refuses that even for root.
TEST(WriteAtomic, RefusedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
    TempDir dir;
    auto target = dir / "state.json";
    // Writing a file inside makes the target a non-empty folder.
    test::write_file(target / "inside", "kept");
    auto written = write_atomic(target, "new");
    ASSERT_FALSE(written);
    EXPECT_NE(written.failure().os_error, 0);
    EXPECT_EQ(written.error(), std::system_category().message(written.failure().os_error));
    EXPECT_EQ(test::read_file(target / "inside"), "kept");
    // The temporary file written before the refused rename must be gone again.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteAtomic, ReadOnlyFolderKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores the folder's mode";
    TempDir dir;
    auto target = dir / "ro" / "queue.json";
    test::write_file(target, "old");
    // Read and search only: the old file can be read, but no temporary file can be created next to
    // it.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    auto written = write_atomic(target, "new");
    // Write permission is restored before the assertions, because a failed ASSERT returns early
    // and TempDir could not otherwise remove the folder.
    fs::permissions(dir / "ro", fs::perms::owner_all);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.failure().os_error, EACCES);
    EXPECT_EQ(test::read_file(target), "old");
}

TEST(WriteAtomic, FolderThatCannotBeCreated) {
    TempDir dir;
    test::write_file(dir / "plain", "a file where a folder should be");
    auto written = write_atomic(dir / "plain" / "sub" / "x.json", "data");
    ASSERT_FALSE(written);
    EXPECT_NE(written.failure().os_error, 0);
    EXPECT_FALSE(written.error().empty());
}

TEST(WriteAtomic, HookSeesEveryStepInOrder) {
    TempDir dir;
    auto target = dir / "state.json";
    // Without a step to fail, the hook only records each step and the bytes that reached the
    // target.
    test::FailingWrites hook;
    ASSERT_TRUE(write_atomic(target, "new"));
    EXPECT_EQ(hook.steps, (std::vector<WriteStep>{WriteStep::make_folder, WriteStep::open, WriteStep::write,
                                                  WriteStep::flush, WriteStep::rename}));
    EXPECT_EQ(hook.written, (std::map<fs::path, std::string>{{target, "new"}}));
}

// Whichever step fails, the target keeps its old bytes and no temporary file stays behind.
TEST(WriteAtomic, AFailedStepKeepsTheOldFileAndRemovesTheTemporaryFile) {
    // Step indices 0 to 4 match the five steps that HookSeesEveryStepInOrder records, from
    // make_folder to rename. The hook fails the chosen step with ENOSPC.
    for (std::size_t step = 0; step < 5; ++step) {
        TempDir dir;
        auto target = dir / "sub" / "queue.json";
        test::write_file(target, "old");
        test::FailingWrites hook(step, ENOSPC);
        auto written = write_atomic(target, "new bytes");
        ASSERT_FALSE(written) << step;
        EXPECT_TRUE(hook.failed()) << step;
        EXPECT_EQ(written.failure().os_error, ENOSPC) << step;
        EXPECT_EQ(written.error(), std::system_category().message(ENOSPC)) << step;
        EXPECT_EQ(test::read_file(target), "old") << step;
        EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{"queue.json"}) << step;
        // Nothing is recorded as written, because a failure at any step means the rename never
        // completed.
        EXPECT_TRUE(hook.written.empty()) << step;
    }
}

// A file size limit makes the system refuse the write part-way through.
TEST(WriteAtomic, ARefusedWriteRemovesTheTemporaryFile) {
    TempDir dir;
    auto target = dir / "queue.json";
    test::write_file(target, "old");
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // With the signal ignored, exceeding the limit makes write return EFBIG instead of killing the
    // test process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // A limit of 4 bytes lets the 100-byte write start but not finish. The old 3-byte file was
    // written before the limit was set.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = write_atomic(target, std::string(100, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.failure().os_error, EFBIG);
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"queue.json"});
}

TEST(ReadFile, BytesOrTheSystemsFailure) {
    TempDir dir;
    std::string bytes("a\0b\xff", 4);
    test::write_file(dir / "f", bytes);
    auto read = read_file(dir / "f");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes);
    auto missing = read_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.failure().os_error, ENOENT);
    // Reading a folder reports EISDIR as the system's failure, not the "not a regular file" text.
    auto folder = read_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.failure().os_error, EISDIR);
    // Links are followed: a link to a regular file reads that file's bytes.
    fs::create_symlink(dir / "f", dir / "link");
    auto linked = read_file(dir / "link");
    ASSERT_TRUE(linked) << "a link to a regular file";
    EXPECT_EQ(*linked, bytes);
}

// A FIFO would block the opening and /dev/zero never ends: neither is read.
TEST(ReadFile, OnlyRegularFilesAreRead) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "fifo", dir / "fifo-link");
    // The link to the FIFO is refused just like the FIFO itself, so the check is made on what the
    // link leads to.
    for (char const* name : {"fifo", "zero", "fifo-link"}) {
        auto read = read_file(dir / name);
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error(), "not a regular file") << name;
    }
    EXPECT_FALSE(read_file("/dev/null")) << "a device, even an empty one";
}

TEST(ReadIdentifiedFile, TheIdentityChangesWithTheFileAtTheName) {
    TempDir dir;
    auto const file = dir / "f";
    test::write_file(file, "one");
    auto first = read_identified_file(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, "one");
    // The size is the 3 bytes of "one".
    EXPECT_EQ(first->identity.size, 3);
    EXPECT_EQ(read_identified_file(file)->identity, first->identity) << "the same file, unchanged";
    ASSERT_TRUE(write_atomic(file, "two"));
    auto second = read_identified_file(file);
    EXPECT_EQ(second->bytes, "two");
    // write_atomic renames a new file into place, so the name now leads to another inode.
    EXPECT_NE(second->identity.inode, first->identity.inode);
    EXPECT_EQ(read_identified_file(dir / "missing").failure().os_error, ENOENT);
}

// What stands at the name when the file read there is to be kept as "f.bad": only the file
// read is kept, by a second name of that very file, and "f" always stays as it is.
TEST(KeepFileIfUnchanged, KeepsOnlyTheFileThatWasRead) {
    TempDir dir;
    auto const file = dir / "f";
    auto const kept = dir / "f.bad";
    // A name that cannot be read as a regular file (missing, or a FIFO) gives nullopt. Those cases
    // therefore compare equal before and after the keep.
    auto identity_at = [](fs::path const& path) -> std::optional<FileIdentity> {
        auto read = read_identified_file(path);
        if (!read) return std::nullopt;
        return read->identity;
    };
    struct Case {
        char const* what;
        std::function<void()> meanwhile;
        KeepOutcome outcome;
    };
    Case const cases[] = {
        {"the file read", [] {}, KeepOutcome::kept},
        {"the file read, already kept by another run", [&] { fs::create_hard_link(file, kept); }, KeepOutcome::kept},
        {"the file read, beside a temporary name a dead run of this id left",
         [&] { test::write_file(atomic_temp_path(kept), "left"); }, KeepOutcome::kept},
        {"a link to the file read",
         [&] {
             // The name now is a link that leads to the very file read, yet the expected outcome
             // is "changed".
             fs::rename(file, dir / "elsewhere");
             fs::create_symlink(dir / "elsewhere", file);
         },
         KeepOutcome::changed},
        {"a FIFO, never opened",
         [&] {
             fs::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         KeepOutcome::changed},
        {"nothing", [&] { fs::remove(file); }, KeepOutcome::gone},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from an empty folder, because earlier rows leave links, FIFOs, hard
        // links and temporary files behind.
        for (auto const& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        test::write_file(file, "damaged");
        auto const read = read_identified_file(file);
        ASSERT_TRUE(read);
        c.meanwhile();
        // Taken after `meanwhile`, so the check is that the keep itself leaves the name untouched.
        auto const before = identity_at(file);
        auto outcome = keep_file_if_unchanged(file, read->identity, kept);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(*outcome, c.outcome);
        if (c.outcome == KeepOutcome::kept) {
            EXPECT_EQ(identity_at(kept), read->identity) << "the very file read";
        } else {
            EXPECT_FALSE(fs::exists(kept));
        }
        EXPECT_EQ(identity_at(file), before) << "the name stays as it was";
        EXPECT_TRUE(test::temp_files_below(dir.path()).empty());
    }
}

// A refused keep changes nothing: the file read stays at its name, what is at "f.bad" stays.
TEST(KeepFileIfUnchanged, ARefusedKeepChangesNothing) {
    TempDir dir;
    auto const file = dir / "f";
    auto const kept = dir / "f.bad";
    test::write_file(file, "damaged");
    // "f.bad" becomes a non-empty folder, so the second name cannot be made and the keep fails
    // with EISDIR.
    test::write_file(kept / "inside", "in the way");
    auto const read = read_identified_file(file);
    ASSERT_TRUE(read);
    auto outcome = keep_file_if_unchanged(file, read->identity, kept);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.failure().os_error, EISDIR);
    EXPECT_EQ(read_identified_file(file)->identity, read->identity);
    EXPECT_EQ(test::read_file(kept / "inside"), "in the way");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"f", "f.bad"}));
}

TEST(TempFiles, OnlyThoseOfProcessesThatNoLongerRunAreRemoved) {
    TempDir dir;
    // The parent's pid stands for a process that surely runs, and the test's own pid for the
    // running process itself.
    std::string const dead = std::to_string(test::dead_pid());
    std::string const live = std::to_string(::getppid());
    std::string const own = std::to_string(::getpid());
    // Each of these is left alone: a pid followed by other characters, a live or own pid, no pid,
    // an empty name before the pid, no leading dot, and a plain file.
    std::vector<std::string> const kept{
        ".file." + dead + "x.tmp",
        ".queue.json." + live + ".tmp",
        ".queue.json." + own + ".tmp",
        ".queue.json.tmp",
        "." + dead + ".tmp",
        "queue.json." + dead + ".tmp",
        "queue.json",
    };
    for (auto const& name : kept) test::write_file(dir / name, "x");
    test::write_file(dir / (".queue.json." + dead + ".tmp"), "left by a killed run");
    test::write_file(dir / (".a.b." + dead + ".tmp"), "x");
    fs::create_directories(dir / (".folder." + dead + ".tmp"));
    test::write_file(dir / "sub" / (".state.json." + dead + ".tmp"), "below: not looked at");

    // Only ".queue.json.<dead>.tmp" and ".a.b.<dead>.tmp" go, so 2. The second shows that dots
    // inside the name part are allowed. The folder with a matching name stays, and "sub" is not
    // searched.
    EXPECT_EQ(remove_dead_temp_files(dir.path()), 2u);
    std::vector<std::string> expected = kept;
    expected.push_back(".folder." + dead + ".tmp");
    expected.push_back("sub");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    // A missing folder counts as nothing to remove, not as a failure.
    EXPECT_EQ(remove_dead_temp_files(dir / "missing"), 0u);
}

TEST(TempFiles, ProcessRuns) {
    EXPECT_TRUE(process_runs(::getpid()));
    // A process that exists but may not be signalled still counts as running.
    EXPECT_TRUE(process_runs(1)) << "init runs, though this user may not signal it";
    EXPECT_FALSE(process_runs(test::dead_pid()));
    // 0 and -1 are not single processes, and 2^40 is beyond any pid, so all three give false
    // rather than an error.
    for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) {
        EXPECT_FALSE(process_runs(pid)) << pid;
    }
}

TEST(DisplayPath, HidesTheAccountFolder) {
    struct Case {
        std::string path, shown;
    };
    // Paths are normalized lexically: doubled slashes, "." parts and a trailing slash are dropped.
    // The part after each WTF/Account pair, matched without regard to case and only as whole
    // parts, becomes <account>. Bytes that are not UTF-8 become U+FFFD.
    Case const cases[] = {
        {"/games/wow/_retail_/WTF/Account/MYACC/SavedVariables/Velmora.lua",
         "/games/wow/_retail_/WTF/Account/<account>/SavedVariables/Velmora.lua"},
        {"/games//wow/./_retail_/wtf/account/MYACC/SavedVariables/Velmora.lua",
         "/games/wow/_retail_/wtf/account/<account>/SavedVariables/Velmora.lua"},
        {"WTF/Account/A/x/WTF/ACCOUNT/B", "WTF/Account/<account>/x/WTF/ACCOUNT/<account>"},
        {"/g/WTF/Account", "/g/WTF/Account"},
        {"/g/X/Account/MYACC", "/g/X/Account/MYACC"},
        {"/g/WTFs/Account/MYACC", "/g/WTFs/Account/MYACC"},
        {"/g/WTF/Accounts/MYACC", "/g/WTF/Accounts/MYACC"},
        {"./a/./b/", "./a/b"},
        {"/", "/"},
        {"", ""},
        {"/g/\xff/WTF/Account/\xfe", "/g/\xEF\xBF\xBD/WTF/Account/<account>"},
    };
    for (auto const& c : cases) EXPECT_EQ(display_path(c.path), c.shown) << c.path;
}

}  // namespace
}  // namespace vc
