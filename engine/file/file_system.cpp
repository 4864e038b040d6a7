/*
 * Finds files by name and opens them as stdio streams that the caller owns. A directory file
 * system joins contained names to an absolute root, which setRoot() must have stored before
 * anything is found, and lists that directory from a sorted snapshot. The registry asks its file
 * systems in priority order and falls back to the plain path. It keeps bare pointers, so a
 * registered file system has to outlive its use there.
 */
#include "file/file_system.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{

// Returns either an open stream or null; a stream that failed to open is deleted here, so callers
// have nothing to clean up.
IDataStream* openFile(const char* path, int32_t mode)
{
    CFileStream* stream = new CFileStream;
    if (!stream->open(path, mode))
    {
        delete stream;
        return nullptr;
    }
    return stream;
}

bool pathExists(const char* path)
{
    struct stat st;
    return path && *path && stat(path, &st) == 0;
}

void clearResult(std::string& name, CFileInfo& info)
{
    name.clear();
    info = CFileInfo();
}

} // namespace

// ---- directory file system --------------------------------------------------

bool CDirFileSystem::setRoot(const char* directory, const char* label)
{
    // The requested names are stored before any check, so root() shows them even after a failure.
    m_root = directory ? directory : "";
    m_label = label ? label : "";
    if (m_root.empty())
        return false;
    // Resolving now ties a relative directory to the current directory of this moment; later
    // changes of it have no effect. The result is malloc'd, hence the free below.
    char* resolved = realpath(m_root.c_str(), nullptr);
    if (!resolved)
        return false;
    struct stat st;
    const bool isDir = stat(resolved, &st) == 0 && S_ISDIR(st.st_mode);
    if (isDir)
        m_absoluteRoot = resolved;
    std::free(resolved);
    return isDir;
}

bool CDirFileSystem::isContainedName(const char* name)
{
    if (!name || !*name || *name == '/')
        return false;
    const char* p = name;
    while (true)
    {
        const char* slash = std::strchr(p, '/');
        const size_t length = slash ? size_t(slash - p) : std::strlen(p);
        // Whole components are compared, so "a..b" and "..." pass, while "a/../b" is refused
        // although it would stay inside the root.
        if (length == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (!slash)
            return true;
        p = slash + 1;
    }
}

bool CDirFileSystem::fullPath(const char* name, std::string& path) const
{
    if (m_absoluteRoot.empty() || !isContainedName(name))
        return false;
    path = m_absoluteRoot;
    // The root "/" already ends in a slash; other resolved paths do not.
    if (path.back() != '/')
        path += '/';
    path += name;
    return true;
}

bool CDirFileSystem::exists(const char* name)
{
    std::string path;
    return fullPath(name, path) && pathExists(path.c_str());
}

IDataStream* CDirFileSystem::open(const char* name, int32_t mode)
{
    std::string path;
    if (!fullPath(name, path))
        return nullptr;
    return openFile(path.c_str(), mode);
}

void CDirFileSystem::findFirst(std::string& name, CFileInfo& info)
{
    // One object holds one search: a new findFirst() discards the one in progress.
    m_search.clear();
    m_searchNext = 0;
    DIR* dir = m_absoluteRoot.empty() ? nullptr : opendir(m_absoluteRoot.c_str());
    if (dir)
    {
        while (const dirent* e = readdir(dir))
        {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            Entry entry;
            entry.name = e->d_name;
            const std::string path = m_absoluteRoot + "/" + entry.name;
            struct stat st;
            // Entries that are not regular files, or cannot be examined, keep size 0. Sizes beyond
            // 32 bits are clamped to UINT32_MAX.
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                entry.info.size =
                    st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size);
            m_search.push_back(std::move(entry));
        }
        closedir(dir);
        // readdir() promises no order, so sorting makes the listing repeatable.
        std::sort(m_search.begin(), m_search.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
    }
    nextEntry(name, info);
}

void CDirFileSystem::findNext(std::string& name, CFileInfo& info)
{
    nextEntry(name, info);
}

void CDirFileSystem::nextEntry(std::string& name, CFileInfo& info)
{
    if (m_searchNext >= m_search.size())
    {
        // The search is over: release it.
        m_search.clear();
        // With the list emptied, further findNext() calls keep giving the end mark.
        m_searchNext = 0;
        clearResult(name, info);
        return;
    }
    const Entry& e = m_search[m_searchNext++];
    name = e.name;
    info = e.info;
}

// ---- built-in file system ----------------------------------------------------

IDataStream* CStdFileSystem::open(const char* name, int32_t mode)
{
    return openFile(name, mode);
}

bool CStdFileSystem::exists(const char* name)
{
    return pathExists(name);
}

void CStdFileSystem::findFirst(std::string& name, CFileInfo& info)
{
    // This file system lists nothing: the first result is already the end mark.
    clearResult(name, info);
}

void CStdFileSystem::findNext(std::string& name, CFileInfo& info)
{
    clearResult(name, info);
}

CStdFileSystem& stdFileSystem()
{
    static CStdFileSystem fs;
    return fs;
}

// ---- registry --------------------------------------------------------------

void CFileSystemRegistry::add(IFileSystem* fs, int priority)
{
    if (!fs)
        return;
    // Inserting before the first entry of equal or lower priority keeps the list sorted with the
    // newest first. Adding priority 5 to 10, 5, 0 puts it between 10 and the older 5.
    auto at = std::find_if(m_entries.begin(), m_entries.end(),
                           [priority](const Entry& e) { return e.priority <= priority; });
    m_entries.insert(at, Entry{fs, priority});
}

IDataStream* CFileSystemRegistry::open(const char* name, int32_t mode) const
{
    if (!name || !*name)
        return nullptr;
    for (const Entry& e : m_entries)
    {
        // A null from this open() is returned as it is, for instance when the name is a directory.
        // A new file to be written exists nowhere yet, so it reaches the fallback and is created
        // at the plain path.
        if (e.fs->exists(name))
            return e.fs->open(name, mode);
    }
    return openFile(name, mode);
}

std::vector<IFileSystem*> CFileSystemRegistry::order() const
{
    std::vector<IFileSystem*> result;
    for (const Entry& e : m_entries)
        result.push_back(e.fs);
    return result;
}

CFileSystemRegistry& CFileSystemList::registry()
{
    // The initializer runs once, on first use, so file systems can be added from static
    // constructors.
    static CFileSystemRegistry* instance = []
    {
        // Never destroyed: streams may be opened from static destructors.
        auto* r = new CFileSystemRegistry;
        r->add(&stdFileSystem(), 0);
        return r;
    }();
    return *instance;
}

void CFileSystemList::add(IFileSystem* fs, int priority)
{
    registry().add(fs, priority);
}

IDataStream* CFileSystemList::open(const char* name, int32_t mode)
{
    return registry().open(name, mode);
}
