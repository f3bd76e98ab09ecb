#pragma once

// Limits of the process the server raises at start.

namespace qv::platform {

// Raises the soft limit of open files to the hard one, so that many clients
// (each connection holds a descriptor) do not leave the server unable to open
// its databases, logs and backups. A failure keeps the soft limit as it is.
void RaiseOpenFilesLimit();

}  // namespace qv::platform
