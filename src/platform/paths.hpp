#pragma once

// Where the server keeps its files: the data directory, resolved once at
// start, its "server" folder, and the small path helpers every owner of a
// file uses to place it. Nothing here creates a folder: each owner creates
// the folders it writes into.

#include <initializer_list>
#include <string>
#include <string_view>

namespace qv::platform {

// A folder; Resolve places paths below it.
class Dir {
public:
    Dir() = default;
    explicit Dir(std::string path) : path_(std::move(path)) {}

    // The elements joined and placed below the folder.
    std::string Resolve(std::initializer_list<std::string_view> elements) const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Fixes the data directory and the paths derived from it. Called once at
// start, before any other thread runs (tests call it for their own folder).
void SetDataDir(std::string dir);

// The data directory; resolveDataDir() (data_dir.hpp) until SetDataDir is called.
const std::string& DataDir();
// Its "server" folder: the server's own files.
const Dir& ServerDir();
// The LAN certificate and its key, in the "certs" folder of ServerDir.
const std::string& CertFile();
const std::string& KeyFile();

// The elements joined and cleaned; an absolute result as it is, a relative
// one below the data directory. No elements, or only empty ones, give the
// data directory.
std::string DataPath(std::initializer_list<std::string_view> elements);
// The same below the working directory: for paths given on the command line
// or in the environment. Throws base::Error when the working directory
// cannot be read.
std::string AbsPath(std::initializer_list<std::string_view> elements);

// Whether the path exists and is a folder; any failure to look counts as no.
bool DirExists(std::string_view path);
// Whether the path exists and is not a folder; any failure to look counts as no.
bool FileExists(std::string_view path);

// The non-empty elements joined with "/" and cleaned lexically: repeated
// separators, "." and ".." folded, no trailing separator ("." for nothing).
std::string joinPath(std::initializer_list<std::string_view> elements);

}  // namespace qv::platform
