/*
 * Exercises directory-backed file systems and the registries that search them, using real files in
 * a temporary tree. The fixture makes that tree the current directory, so relative roots and the
 * built-in file system resolve inside it, and afterwards puts back both the directory and the
 * process registry. Several tests store the same name with different text in several places and
 * read it through a registry, so the text that comes back tells which file system answered.
 */
#include "file/file_system.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Stops at the first read that does not deliver its one byte, so it needs no size; the caller
// keeps ownership of the stream.
std::string contents(IDataStream* s)
{
    std::string text;
    char c;
    while (s->read(&c, 1) == 1)
        text += c;
    return text;
}

// A temporary tree that is also the current directory for the test, since
// the built-in file system and the fallback open names relative to it.
class FileSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.valid());
        m_root = m_dir.path();
        m_old = fs::current_path();
        fs::current_path(m_root);
        m_registry = CFileSystemList::registry();
    }
    void TearDown() override
    {
        // The process registry outlives the test: what a test added goes.
        CFileSystemList::registry() = m_registry;
        // Runs before the fixture's members are destroyed, so the process has left the tree by the
        // time m_dir goes.
        fs::current_path(m_old);
    }
    // Names are taken from m_root, not the current directory. The temporary stream closes at the
    // end of its statement, so the text is on disk when this returns.
    void put(const std::string& name, const std::string& text)
    {
        fs::create_directories((m_root / name).parent_path());
        std::ofstream(m_root / name, std::ios::binary) << text;
    }
    // Takes ownership of the opened stream. A failed open gives "<null>", which keeps it distinct
    // from an empty file.
    std::string openText(const CFileSystemRegistry& r, const char* name)
    {
        std::unique_ptr<IDataStream> s(r.open(name, STREAM_READ));
        return s ? contents(s.get()) : "<null>";
    }

    CTempDir m_dir{"engine_fs"};
    fs::path m_root, m_old;
    CFileSystemRegistry m_registry;
    // A fixture member rather than a local because the process registry holds its address until
    // TearDown, which runs after a test's locals are gone.
    CDirFileSystem m_data;
};

} // namespace

TEST_F(FileSystemTest, SetRootStoresTheAbsolutePath)
{
    put("data/x", "1");
    put("plain", "1");
    CDirFileSystem d;
    ASSERT_TRUE(d.setRoot("data/", ""));
    // root() keeps the text as given, trailing slash included; only absoluteRoot() is resolved.
    EXPECT_EQ(d.root(), "data/");
    EXPECT_EQ(fs::path(d.absoluteRoot()), fs::canonical(m_root / "data"));

    // Failures leave the absolute root as it was.
    for (const char* bad : {"missing", "plain", ""})
    {
        EXPECT_FALSE(d.setRoot(bad, "l")) << bad;
        EXPECT_EQ(fs::path(d.absoluteRoot()), fs::canonical(m_root / "data")) << bad;
    }

    // The resolved root does not depend on the current directory afterwards.
    fs::create_directory(m_root / "elsewhere");
    // From here a relative "data/" would mean elsewhere/data, which does not exist, so finding x
    // proves the stored absolute path is used.
    fs::current_path(m_root / "elsewhere");
    EXPECT_TRUE(d.exists("x"));
}

TEST_F(FileSystemTest, DataDirectoryIsFoundBeforeTheCurrentDirectory)
{
    put("data/model.ovm", "from data");
    put("model.ovm", "from cwd");
    put("only_cwd.ovm", "cwd only");
    CDirFileSystem data;
    ASSERT_TRUE(data.setRoot("data/", ""));
    CFileSystemRegistry r;
    r.add(&stdFileSystem(), 0);
    r.add(&data, 0);
    EXPECT_EQ(openText(r, "model.ovm"), "from data");
    EXPECT_EQ(openText(r, "only_cwd.ovm"), "cwd only");
    // The data directory is asked first but has no data/data/model.ovm, so the search goes on to
    // the built-in file system.
    EXPECT_EQ(openText(r, "./data/model.ovm"), "from data"); // through the current directory
    EXPECT_EQ(openText(r, "nowhere.ovm"), "<null>");
    EXPECT_FALSE(fs::exists(m_root / "nowhere.ovm"));
}

TEST_F(FileSystemTest, ExistingEntryThatCannotBeOpenedDoesNotFallThrough)
{
    // exists() accepts a directory but opening it as a stream fails. The registry stops at the
    // first file system that has the name, so the readable copy in the current directory is not
    // reached.
    fs::create_directories(m_root / "data/model.ovm"); // a directory of that name
    put("model.ovm", "from cwd");
    CDirFileSystem data;
    ASSERT_TRUE(data.setRoot("data", ""));
    CFileSystemRegistry r;
    r.add(&stdFileSystem(), 0);
    r.add(&data, 0);
    EXPECT_TRUE(data.exists("model.ovm"));
    EXPECT_EQ(openText(r, "model.ovm"), "<null>");
}

TEST_F(FileSystemTest, PriorityOrder)
{
    put("a/f", "a");
    put("b/f", "b");
    put("c/f", "c");
    CDirFileSystem a, b, c;
    ASSERT_TRUE(a.setRoot("a", ""));
    ASSERT_TRUE(b.setRoot("b", ""));
    ASSERT_TRUE(c.setRoot("c", ""));
    CFileSystemRegistry r;
    r.add(&a, 0);
    r.add(&b, 0); // same priority: newest first
    EXPECT_EQ(openText(r, "f"), "b");
    r.add(&c, 5); // higher priority: before both
    EXPECT_EQ(openText(r, "f"), "c");
    r.add(&stdFileSystem(), -1);
    // Descending priority, newest first among equals: c at 5, then b before a at 0, then the
    // built-in one at -1 although it was added last.
    EXPECT_EQ(r.order(), (std::vector<IFileSystem*>{&c, &b, &a, &stdFileSystem()}));
}

TEST_F(FileSystemTest, ProcessRegistryStartsWithTheBuiltInFileSystem)
{
    put("data/m", "data");
    put("m", "cwd");
    // Holds only while every test that adds to the process registry has its additions undone by
    // TearDown.
    EXPECT_EQ(CFileSystemList::registry().order(), (std::vector<IFileSystem*>{&stdFileSystem()}));
    {
        std::unique_ptr<IDataStream> s(CFileSystemList::open("m", STREAM_READ));
        ASSERT_TRUE(s);
        EXPECT_EQ(contents(s.get()), "cwd");
    }
    ASSERT_TRUE(m_data.setRoot("data/", ""));
    CFileSystemList::add(&m_data, 0);
    std::unique_ptr<IDataStream> s(CFileSystemList::open("m", STREAM_READ));
    ASSERT_TRUE(s);
    EXPECT_EQ(contents(s.get()), "data");
}

TEST_F(FileSystemTest, WriteModeCreatesInTheCurrentDirectoryOnlyWhenNamedNowhere)
{
    fs::create_directory(m_root / "data");
    CDirFileSystem data;
    ASSERT_TRUE(data.setRoot("data", ""));
    CFileSystemRegistry r;
    r.add(&stdFileSystem(), 0);
    r.add(&data, 0);
    EXPECT_EQ(r.open("new.bin", STREAM_READ), nullptr);
    EXPECT_FALSE(fs::exists(m_root / "new.bin"));
    // The data directory is searched first, yet a name found nowhere is created by the built-in
    // file system.
    std::unique_ptr<IDataStream> s(r.open("new.bin", STREAM_WRITE));
    ASSERT_TRUE(s);
    EXPECT_TRUE(fs::exists(m_root / "new.bin"));
    EXPECT_FALSE(fs::exists(m_root / "data/new.bin"));
}

TEST_F(FileSystemTest, EscapingNamesAreRefused)
{
    put("secret", "outside");
    put("data/sub/ok", "inside");
    put("data/..hidden", "dots in a name");
    CDirFileSystem data;
    ASSERT_TRUE(data.setRoot("data", ""));
    // The secret file really exists outside the root, so its refusals cannot be put down to a
    // missing file. "sub/.." stays inside but names the root itself, and is refused too.
    const std::string refused[] = {"../secret",   "sub/../../secret",           "..", "sub/..",
                                   "/etc/passwd", (m_root / "secret").string(), ""};
    for (const std::string& name : refused)
    {
        EXPECT_FALSE(data.exists(name.c_str())) << name;
        EXPECT_EQ(data.open(name.c_str(), STREAM_READ), nullptr) << name;
    }
    EXPECT_TRUE(data.exists("sub/ok"));
    // Two leading dots are fine when they are only part of a longer component.
    EXPECT_TRUE(data.exists("..hidden"));
    std::unique_ptr<IDataStream> s(data.open("sub/ok", STREAM_READ));
    ASSERT_TRUE(s);
    EXPECT_EQ(contents(s.get()), "inside");
}

TEST_F(FileSystemTest, EnumerationIsSortedAndEndsEmpty)
{
    put("data/b.png", "12");
    put("data/a.ovm", "1");
    put("data/C.ovs", "123");
    fs::create_directory(m_root / "data/dir");
    fs::create_directory(m_root / "empty");
    const fs::path before = fs::current_path();

    CDirFileSystem data;
    ASSERT_TRUE(data.setRoot("data", ""));
    std::string name;
    CFileInfo info;
    std::vector<std::pair<std::string, uint32_t>> seen;
    for (data.findFirst(name, info); !name.empty(); data.findNext(name, info))
    {
        seen.emplace_back(name, info.size);
        EXPECT_EQ(info.reserved, 0u);
    }
    // The order is by character code, so "C.ovs" precedes "a.ovm". Directories are listed as well,
    // with size 0.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{
                        {"C.ovs", 3}, {"a.ovm", 1}, {"b.png", 2}, {"dir", 0}}));
    EXPECT_EQ(fs::current_path(), before);

    // Past the end, and in an empty directory: empty name and zero info.
    info.size = 9;
    // The size was set to 9 beforehand so that a zero can only come from this call.
    data.findNext(name, info);
    EXPECT_EQ(name, "");
    EXPECT_EQ(info.size, 0u);
    CDirFileSystem empty;
    ASSERT_TRUE(empty.setRoot("empty", ""));
    name = "x";
    info.size = info.reserved = 9;
    empty.findFirst(name, info);
    EXPECT_EQ(name, "");
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.reserved, 0u);

    // The built-in file system enumerates nothing.
    name = "x";
    stdFileSystem().findFirst(name, info);
    EXPECT_EQ(name, "");
}
