// The generator as a program: the same bytes on every run, exactly the files
// the build lists (so the build reruns it correctly), and clear failures.
#include "data_files.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{

std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(Generator, TwoRunsWriteTheListedFilesByteForByte)
{
    CTempDir first, second;
    ASSERT_FALSE(first.path().empty());
    ASSERT_FALSE(second.path().empty());
    ASSERT_EQ(runGenerator("'" + first.path() + "'"), 0);
    ASSERT_EQ(runGenerator("'" + second.path() + "'"), 0);

    std::vector<std::string> listed = dataFiles();
    std::sort(listed.begin(), listed.end());
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listDir(first.path()), listed);
    for (const std::string& name : listed)
    {
        SCOPED_TRACE(name);
        const Bytes a = readFile(first.path() + "/" + name);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == readFile(second.path() + "/" + name));
        // The build's copy is the same data: it is current.
        EXPECT_TRUE(a == readFile(dataPath(name)));
    }
}

TEST(Generator, CreatesAMissingOutputDirectory)
{
    CTempDir dir;
    const std::string nested = dir.path() + "/a/b";
    ASSERT_EQ(runGenerator("'" + nested + "'"), 0);
    EXPECT_TRUE(fs::is_regular_file(nested + "/hud.ovs"));
}

TEST(Generator, FailsClearly)
{
    // No argument: usage.
    EXPECT_EQ(runGenerator(""), 2);
    // An output path under a regular file cannot be made.
    CTempDir dir;
    const std::string file = dir.path() + "/plain";
    std::ofstream(file) << "x";
    EXPECT_NE(runGenerator("'" + file + "/data'"), 0);
    // A read-only directory: every file fails and the status says so.
    const std::string locked = dir.path() + "/locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const bool enforced = !std::ofstream(locked + "/probe"); // root ignores permissions
    if (enforced)
    {
        EXPECT_EQ(runGenerator("'" + locked + "'"), 1);
    }
    fs::permissions(locked, fs::perms::owner_all);
}
