#pragma once

// A read-only folder carried inside the program (see cmake/embed.cmake for
// qv_embed_folder, which generates the accessor of each embedded folder).
// Paths are relative, "/"-separated, without a leading "/" or "./".

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::base {

class EmbeddedFS {
public:
    struct File {
        std::string_view path;
        // The file's bytes; a NUL follows them (not counted), so data.data()
        // can be handed to C functions that want a terminated string.
        std::string_view data;
    };

    // `data` and `index` are the two tables the generated assembler source
    // holds; both live as long as the program.
    EmbeddedFS(const char* data, const std::uint64_t* index);

    // The bytes of the file at `path`, or nothing when it is not a file.
    std::optional<std::string_view> Read(std::string_view path) const;

    // Whether `path` is a file or a folder ("" and "." are the root folder).
    bool Exists(std::string_view path) const;
    bool IsDir(std::string_view path) const;

    // The names of the files and sub-folders directly inside `folder`, sorted
    // by bytes; empty when there is no such folder.
    std::vector<std::string_view> List(std::string_view folder) const;

    // Every file, sorted by path.
    std::span<const File> Files() const { return files_; }
    auto begin() const { return files_.begin(); }
    auto end() const { return files_.end(); }
    size_t size() const { return files_.size(); }

private:
    std::vector<File> files_;
    // Folder path ("" for the root) -> sorted names of what it holds.
    std::map<std::string, std::vector<std::string_view>, std::less<>> folders_;
};

}  // namespace qv::base
