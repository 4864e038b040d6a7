// A fresh directory for one test, removed with all it holds when it goes.
#ifndef VORLIX_TESTING_TEMP_DIR_H
#define VORLIX_TESTING_TEMP_DIR_H

#include <cstdint>
#include <string>
#include <vector>

// A file's bytes, empty when it cannot be read.
std::string readWholeFile(const std::string &path);

class CTempDir
{
public:
	// Under $TMPDIR (or /tmp), named prefix plus a unique suffix.
	explicit CTempDir(const std::string &prefix = "vorlix_test");
	~CTempDir();
	CTempDir(const CTempDir &) = delete;
	CTempDir &operator=(const CTempDir &) = delete;

	// Empty when the directory could not be made.
	const std::string &path() const { return m_Path; }
	bool valid() const { return !m_Path.empty(); }
	// path() + "/" + name.
	std::string file(const std::string &name) const;

	// Writes a file (its folders made first); false on failure.
	bool write(const std::string &name, const std::string &content) const;
	bool write(const std::string &name, const std::vector<uint8_t> &content) const;
	// A file's bytes, empty when it cannot be read.
	std::string read(const std::string &name) const;

	// Removes the directory now, as a test does to make writes into it
	// fail; true once it is gone.
	bool remove();

private:
	std::string m_Path;
};

// A file with the given content, alone in a directory of its own.
class CTempFile
{
public:
	explicit CTempFile(const std::string &content, const std::string &name = "file.txt");
	const std::string &path() const { return m_Path; }

private:
	CTempDir m_Dir;
	std::string m_Path;
};

#endif
