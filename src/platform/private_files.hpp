#pragma once

// The data folder holds password and session hashes, backups and the TLS
// key: only the user the server runs as may read it.

#include <string>

namespace qv::platform {

// Files and folders the process creates from now on are its owner's alone
// (0600 and 0700 at most). Called once at start, before any thread runs.
void CreateFilesPrivate();

// Takes group and other rights away from `dir` and from everything below it
// made before (an older version created 0755 and 0644). Symbolic links are
// neither followed nor changed. What cannot be changed is logged and left.
void TightenFolder(const std::string& dir);

// The same for one database file and its journals, wherever it lies.
void TightenDatabase(const std::string& path);

}  // namespace qv::platform
