// File systems and the engine's one file registry: every engine resource is
// opened by name through CFileSystemList.
#pragma once

#include "file/data_stream.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

struct CFileInfo
{
    uint32_t size = 0;     // bytes; 0 for a directory
    uint32_t reserved = 0; // always 0
};

class IFileSystem
{
public:
    IFileSystem() = default;
    IFileSystem(const IFileSystem&) = delete;
    IFileSystem& operator=(const IFileSystem&) = delete;
    virtual ~IFileSystem() = default;

    // A new stream the caller closes and deletes, or null.
    virtual IDataStream* open(const char* name, int32_t mode) = 0;
    // A directory counts as existing.
    virtual bool exists(const char* name) = 0;
    // Enumeration; an empty name and zero info mark the end.
    virtual void findFirst(std::string& name, CFileInfo& info) = 0;
    virtual void findNext(std::string& name, CFileInfo& info) = 0;

    const std::string& root() const { return m_root; }
    const std::string& label() const { return m_label; }

protected:
    std::string m_root;
    std::string m_label; // kept, never used
};

// Files under one directory. Names are relative to it and may not leave it.
class CDirFileSystem : public IFileSystem
{
public:
    // Stores directory and label; true only when the directory exists, after
    // storing its absolute path. On failure the absolute root is unchanged.
    bool setRoot(const char* directory, const char* label);
    const std::string& absoluteRoot() const { return m_absoluteRoot; }

    IDataStream* open(const char* name, int32_t mode) override;
    bool exists(const char* name) override;
    // Entries of the root directory sorted by name; the process's current
    // directory is never changed.
    void findFirst(std::string& name, CFileInfo& info) override;
    void findNext(std::string& name, CFileInfo& info) override;

    // False for empty or absolute names and names with a ".." component.
    static bool isContainedName(const char* name);

private:
    struct Entry
    {
        std::string name;
        CFileInfo info;
    };
    bool fullPath(const char* name, std::string& path) const;
    void nextEntry(std::string& name, CFileInfo& info);

    std::string m_absoluteRoot;
    std::vector<Entry> m_search;
    size_t m_searchNext = 0;
};

// Opens names exactly as passed, relative to the current directory.
class CStdFileSystem : public IFileSystem
{
public:
    IDataStream* open(const char* name, int32_t mode) override;
    bool exists(const char* name) override;
    void findFirst(std::string& name, CFileInfo& info) override;
    void findNext(std::string& name, CFileInfo& info) override;
};

// The engine's built-in file system, registered from program start.
CStdFileSystem& stdFileSystem();

// An ordered list of file systems, highest priority first; among equal
// priorities the newest comes first. It does not own the file systems.
class CFileSystemRegistry
{
public:
    void add(IFileSystem* fs, int priority);
    // The first file system that has the name opens it, and its result is
    // final; when none has it, the name is opened as a plain path.
    IDataStream* open(const char* name, int32_t mode) const;
    // File systems in search order.
    std::vector<IFileSystem*> order() const;

private:
    struct Entry
    {
        IFileSystem* fs;
        int priority;
    };
    std::list<Entry> m_entries;
};

// The process-wide registry, starting with the built-in file system at priority 0.
class CFileSystemList
{
public:
    static void add(IFileSystem* fs, int priority);
    static IDataStream* open(const char* name, int32_t mode);
    static CFileSystemRegistry& registry();
};
