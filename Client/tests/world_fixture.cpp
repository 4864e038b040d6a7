#include "world_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char *const SceneDataFiles[] = {"psopen1.ovm",    "psopen2.ovm",  "psclose1.ovm", "psclose2.ovm", "pbox.ovm",
                                      "ptexsphere.png", "ptexspec.png", "skybox.ovm",   "phyBox.ovm",   "rampe2.ovm"};
const int SceneDataFileCount = sizeof(SceneDataFiles) / sizeof(SceneDataFiles[0]);

bool CSceneRunDir::create(const std::set<std::string> &omit, const std::map<std::string, std::string> &replace)
{
	m_Dir.reset(new CTempDir("vorlix_world"));
	if (!m_Dir->valid())
		return false;
	m_Path = m_Dir->path();
	if (mkdir((m_Path + "/data").c_str(), 0700) != 0)
		return false;
	for (int i = 0; i < SceneDataFileCount; ++i)
	{
		std::string name = SceneDataFiles[i];
		std::string target = m_Path + "/data/" + name;
		auto r = replace.find(name);
		if (r != replace.end())
		{
			FILE *f = std::fopen(target.c_str(), "wb");
			if (!f)
				return false;
			bool ok = std::fwrite(r->second.data(), 1, r->second.size(), f) == r->second.size();
			if (std::fclose(f) != 0 || !ok)
				return false;
		}
		else if (!omit.count(name))
		{
			if (symlink((std::string(VORLIX_DATA_DIR) + "/" + name).c_str(), target.c_str()) != 0)
				return false;
		}
	}
	char cwd[4096];
	if (!getcwd(cwd, sizeof cwd))
		return false;
	m_OldDir = cwd;
	if (chdir(m_Path.c_str()) != 0)
		return false;
	m_OldRegistry = CFileSystemList::registry();
	m_Active = true;
	if (!m_Data.setRoot("data/", ""))
		return false;
	CFileSystemList::add(&m_Data, 0);
	return true;
}

void CSceneRunDir::remove()
{
	if (m_Active)
	{
		CFileSystemList::registry() = m_OldRegistry;
		if (chdir(m_OldDir.c_str()) != 0)
			std::perror("chdir");
		m_Active = false;
	}
	m_Dir.reset();
	m_Path.clear();
}
