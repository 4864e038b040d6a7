// Configuration files in a temporary directory of their own, with the few
// file helpers their tests share.
#ifndef VORLIX_NEL_TESTS_CONFIG_FILE_FIXTURE_H
#define VORLIX_NEL_TESTS_CONFIG_FILE_FIXTURE_H

#include "nel/misc/config_file.h"
#include "nel/misc/time_nl.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

inline std::string readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

inline void writeFile(const std::string &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
}

inline std::vector<std::string> listDir(const std::string &dir)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(dir.c_str()))
	{
		while (dirent *e = readdir(d))
			if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
				names.push_back(e->d_name);
		closedir(d);
	}
	return names;
}

// Sets the modification time explicitly, so a change is seen whatever the
// file system's timestamp resolution.
inline void setModTime(const std::string &path, time_t sec)
{
	struct timespec times[2];
	times[0].tv_sec = sec;
	times[0].tv_nsec = 0;
	times[1] = times[0];
	ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

class ConfigFileTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(TempDir.valid());
		Dir = TempDir.path();
		Path = Dir + "/test.cfg";
	}
	void TearDown() override { NLMISC::CTime::setTimeSource(nullptr); }
	CTempDir TempDir{"nel_cfg"};
	std::string Dir, Path;
};

#endif
