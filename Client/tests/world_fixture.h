// A run directory for the scene's loaders: a temporary directory with a
// "data/" of links to the generated data set (some files left out or
// replaced), made the current directory and registered as the client does.
#ifndef VORLIX_CLIENT_TESTS_WORLD_FIXTURE_H
#define VORLIX_CLIENT_TESTS_WORLD_FIXTURE_H

#include "file/file_system.h"
#include "testing/temp_dir.h"

#include <map>
#include <memory>
#include <set>
#include <string>

// The files of the generated data set that the scene reads.
extern const char *const SceneDataFiles[];
extern const int SceneDataFileCount;

class CSceneRunDir
{
public:
	// Links every scene file but the omitted ones; a replaced one is
	// written with the given bytes instead.
	bool create(const std::set<std::string> &omit = {}, const std::map<std::string, std::string> &replace = {});
	// Back to the old directory and registry; the directory is removed.
	void remove();
	const std::string &path() const { return m_Path; }

private:
	std::unique_ptr<CTempDir> m_Dir;
	std::string m_Path;
	std::string m_OldDir;
	CFileSystemRegistry m_OldRegistry;
	CDirFileSystem m_Data;
	bool m_Active = false;
};

#endif
