// The service's first-start seeding of its state directory.
#include "run_script.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace
{

std::string readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

const std::string SampleConfig = readFile(VORLIX_SERVER_DATA "/vorlix_service.cfg");
const std::string SampleLevel = readFile(VORLIX_SERVER_DATA "/level.txt");

CScriptRun seed(const CTempDir &dir, const std::vector<std::string> &args)
{
	return runScript(VORLIX_SEED_SCRIPT, args, {}, dir.path(), dir.file("out.txt"));
}

TEST(SeedState, CopiesTheSampleIntoAnEmptyStateDirectoryReadableByTheServiceAlone)
{
	CTempDir dir("vorlix_seed");
	fs::create_directory(dir.file("state"));
	CScriptRun r = seed(dir, {VORLIX_SERVER_DATA, dir.file("state")});
	ASSERT_EQ(r.Status, 0) << r.Output;
	EXPECT_EQ(dir.read("state/vorlix_service.cfg"), SampleConfig);
	EXPECT_EQ(dir.read("state/level.txt"), SampleLevel);
	EXPECT_EQ(fs::status(dir.file("state/vorlix_service.cfg")).permissions() & fs::perms::all,
	          fs::perms::owner_read | fs::perms::owner_write);
	std::vector<std::string> names;
	for (const fs::directory_entry &e : fs::directory_iterator(dir.file("state")))
		names.push_back(e.path().filename().string());
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"level.txt", "vorlix_service.cfg"}));
}

TEST(SeedState, KeepsWhatTheServerSavedAndAddsOnlyWhatIsMissing)
{
	CTempDir dir("vorlix_seed");
	const std::string saved = SampleConfig + "Accounts = {\"admin\", \"$argon2id$hash\", \"12\"};\n";
	ASSERT_TRUE(dir.write("state/vorlix_service.cfg", saved));
	// A link the operator made is theirs too, even when it leads nowhere.
	fs::create_symlink(dir.file("elsewhere/level.txt"), dir.file("state/level.txt"));
	for (int start = 0; start < 2; ++start)
	{
		CScriptRun r = seed(dir, {VORLIX_SERVER_DATA, dir.file("state")});
		ASSERT_EQ(r.Status, 0) << r.Output;
		EXPECT_EQ(dir.read("state/vorlix_service.cfg"), saved);
		EXPECT_TRUE(fs::is_symlink(dir.file("state/level.txt")));
	}
	fs::remove(dir.file("state/level.txt"));
	ASSERT_EQ(seed(dir, {VORLIX_SERVER_DATA, dir.file("state")}).Status, 0);
	EXPECT_EQ(dir.read("state/level.txt"), SampleLevel);
	EXPECT_EQ(dir.read("state/vorlix_service.cfg"), saved);
}

TEST(SeedState, RefusesAMissingArgumentAndAStateDirectoryThatIsNotThere)
{
	CTempDir dir("vorlix_seed");
	EXPECT_EQ(seed(dir, {VORLIX_SERVER_DATA}).Status, 2);
	EXPECT_NE(seed(dir, {VORLIX_SERVER_DATA, dir.file("missing")}).Status, 0);
	EXPECT_FALSE(fs::exists(dir.file("missing")));
}

}  // namespace
