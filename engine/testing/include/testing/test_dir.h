// Shared by the engine tests that write files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// A fresh directory under /tmp; the files named through file() and the
// directory go with the object.
class CTestDir
{
public:
    explicit CTestDir(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "_XXXXXX";
        if (mkdtemp(&pattern[0]))
            m_path = pattern;
    }
    ~CTestDir()
    {
        for (const std::string& f : m_files)
            std::remove(f.c_str());
        if (!m_path.empty())
            rmdir(m_path.c_str());
    }
    CTestDir(const CTestDir&) = delete;
    CTestDir& operator=(const CTestDir&) = delete;

    bool made() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    // The path of a file in the directory, removed with it.
    std::string file(const std::string& name)
    {
        m_files.push_back(m_path + "/" + name);
        return m_files.back();
    }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};
