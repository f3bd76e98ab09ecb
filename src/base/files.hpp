#pragma once

// Writing and reading whole files.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::base {

struct WriteFileOptions {
    // Readable and writable by the owner only (0600); otherwise 0644.
    bool ownerOnly = false;
};

// Replaces the file at `path` with `bytes` so that readers and a crash see
// either the old content or the new, never a part: the bytes go to a
// temporary file in the same folder, which is flushed to disk, given its mode
// and renamed over the target, and then the folder is flushed. On a failure
// before the rename the temporary file is removed and the target is left as
// it was. Throws Error.
void WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                     const WriteFileOptions& options = {});

// The whole content of a file. Throws Error.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace qv::base
