/*
 * Offers read-only lookup of files and folders over one block of memory. The constructor builds a
 * path-sorted file list, which Read searches, and a map from folder to child names, which IsDir
 * and List consult. Paths and contents are views into the block, so it must outlive the object and
 * the views returned.
 */
#include "base/embed.hpp"

#include <algorithm>

namespace qv::base {

namespace {

// "" and "." name the root; one trailing "/" is allowed on a folder.
std::string_view FolderKey(std::string_view folder) {
    if (folder == ".") return {};
    // This makes "/" the root too.
    if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    return folder;
}

}  // namespace

EmbeddedFS::EmbeddedFS(const char* data, const std::uint64_t* index) {
    const std::uint64_t count = index[0];
    files_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // After the count come four numbers per file: path offset, path length, content offset,
        // content length. File 1 thus starts at index[5].
        const std::uint64_t* entry = index + 1 + 4 * i;
        files_.push_back(
            File{std::string_view(data + entry[0], entry[1]), std::string_view(data + entry[2], entry[3])});
    }
    std::sort(files_.begin(), files_.end(), [](const File& a, const File& b) { return a.path < b.path; });

    // The root exists even when there are no files.
    folders_[""];
    for (const File& file : files_) {
        std::string_view path = file.path;
        size_t start = 0;
        // Walks the path one part at a time: "a/b/c.txt" lists "a" under the root, "b" under "a"
        // and "c.txt" under "a/b".
        for (;;) {
            size_t slash = path.find('/', start);
            std::string_view parent = start == 0 ? std::string_view() : path.substr(0, start - 1);
            std::string_view name =
                path.substr(start, slash == std::string_view::npos ? slash : slash - start);
            auto& names = folders_[std::string(parent)];
            // In path order a folder's files follow one another, so checking the last name avoids
            // repeating the folder.
            if (names.empty() || names.back() != name) names.push_back(name);
            if (slash == std::string_view::npos) break;
            folders_[std::string(path.substr(0, slash))];
            start = slash + 1;
        }
    }
    // Files come in path order, but "a/b" sorts after "a.txt" while the
    // folder "a" sorts before it, so each listing is sorted on its own.
    for (auto& [folder, names] : folders_) {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
    }
}

std::optional<std::string_view> EmbeddedFS::Read(std::string_view path) const {
    auto it = std::lower_bound(files_.begin(), files_.end(), path,
                               [](const File& f, std::string_view p) { return f.path < p; });
    // The search finds the first path not below the one asked for, which may be a different file.
    if (it == files_.end() || it->path != path) return std::nullopt;
    return it->data;
}

bool EmbeddedFS::IsDir(std::string_view path) const {
    return folders_.contains(FolderKey(path));
}

bool EmbeddedFS::Exists(std::string_view path) const {
    return Read(path).has_value() || IsDir(path);
}

std::vector<std::string_view> EmbeddedFS::List(std::string_view folder) const {
    auto it = folders_.find(FolderKey(folder));
    // An unknown folder gives an empty list, so IsDir is needed to tell it from an empty root.
    if (it == folders_.end()) return {};
    return it->second;
}

}  // namespace qv::base
