#pragma once

// Writing and reading whole files.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace qv::base {

// A write found the disk without room (ENOSPC, or the owner's quota,
// EDQUOT). Errors of writes that ran out of space wrap it, so that a full
// disk is told apart from a fault wherever it surfaces.
inline constexpr Sentinel ErrDiskFull{"no queda espacio en el disco"};

// Whether errno's value `err` says the disk has no room left.
bool DiskFullErrno(int err);

// The error `text` of a failed write whose errno was `err`: it wraps
// ErrDiskFull when the disk has no room left.
Error WriteError(std::string text, int err);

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

// Flushes the entries of folder `dir` to disk: what was renamed or created
// in it outlives a power cut. Throws Error.
void SyncFolder(const std::filesystem::path& dir);

// The system's text for an errno value.
std::string ErrnoText(int err);

// What WriteAll wrote before it ended, and errno's value when it failed (0
// when every byte went).
struct WriteAllResult {
    size_t written = 0;
    int error = 0;
};

// Writes every byte of `bytes` to the descriptor, again after an interruption
// or a short write.
WriteAllResult WriteAll(int fd, std::string_view bytes);

// The whole content of a file. Throws Error.
std::string ReadFile(const std::filesystem::path& path);

// What sits at `path` when it is something other than a regular file of
// its own, looked at without following a link: "enlace simbólico",
// "enlace duro" (a regular file with other names), "carpeta", "FIFO",
// "socket" or "dispositivo". "" for a regular file with one name, for
// nothing at all, and when it cannot be looked at.
std::string UnusualEntry(const std::filesystem::path& path);

// The folder this process writes its temporary files to: the one
// SetTempFolder named, else the system's. Throws Error when neither is known.
std::filesystem::path TempFolder();
// Names that folder; empty goes back to the system's.
void SetTempFolder(std::filesystem::path folder);

}  // namespace qv::base
