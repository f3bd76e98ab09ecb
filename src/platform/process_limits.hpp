#pragma once

// Limits of the process the server raises at start.

namespace qv::platform {

// Raises the soft limit of open files to the hard one, so that many clients
// (each connection holds a descriptor) do not leave the server unable to open
// its databases, logs and backups. A failure keeps the soft limit as it is.
void RaiseOpenFilesLimit();

// Starts the program again, once, with the C library's per-thread caches of
// freed memory cut to two blocks of each size, unless the environment already
// sizes them. Each thread keeps up to seven freed blocks of every size for
// itself: after a burst of clients, the blocks the threads that stay (the
// network threads) keep are spread over the whole heap, and each holds its
// page resident where giving freed memory back cannot reach it. One block
// would keep least, but then most of a request's allocations take the lock
// of an arena the network threads share, and small requests are served a
// fifth slower. The size is read only when the program loads. Returns when
// the program was not started again (another C library, no way to find or
// start the program file).
void StartWithSmallThreadCaches(char** argv);

}  // namespace qv::platform
