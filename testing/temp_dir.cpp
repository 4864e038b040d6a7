#include "testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

CTempDir::CTempDir(const std::string &prefix)
{
	std::error_code ec;
	fs::path base = fs::temp_directory_path(ec);
	if (ec)
		base = "/tmp";
	std::string pattern = (base / (prefix + "_XXXXXX")).string();
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (mkdtemp(name.data()))
		m_Path = name.data();
}

CTempDir::~CTempDir()
{
	remove();
}

std::string CTempDir::file(const std::string &name) const
{
	return m_Path + "/" + name;
}

bool CTempDir::write(const std::string &name, const std::string &content) const
{
	if (!valid())
		return false;
	std::error_code ec;
	fs::create_directories(fs::path(file(name)).parent_path(), ec);
	std::ofstream out(file(name), std::ios::binary);
	out << content;
	out.close();
	return !ec && !out.fail();
}

bool CTempDir::write(const std::string &name, const std::vector<uint8_t> &content) const
{
	return write(name, std::string(content.begin(), content.end()));
}

std::string CTempDir::read(const std::string &name) const
{
	return readWholeFile(file(name));
}

std::string readWholeFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

bool CTempDir::remove()
{
	if (m_Path.empty())
		return true;
	std::error_code ec;
	fs::remove_all(m_Path, ec);
	if (ec)
		return false;
	m_Path.clear();
	return true;
}

CTempFile::CTempFile(const std::string &content, const std::string &name) : m_Dir("vorlix_file")
{
	if (m_Dir.write(name, content))
		m_Path = m_Dir.file(name);
}
