/*
 * Registers a SQLite file system that forwards file calls to the default one, except that writes
 * return SQLITE_FULL while a flag is set. SQLite calls the method table filled in here, realOf
 * finds the wrapped file, and the real method does the work. The flag, the tables and the pointer
 * to the real file system live in one process-wide object, so Fill acts on all wrapped files at
 * once.
 */
#pragma once

// A disk that fills up when a test says so: SQLite's default file system
// wrapped, so that while it is full every write of a database, journal or
// write-ahead log fails with SQLITE_FULL, as writes on a full disk do.
// Reads go on. Databases opened before Install keep the plain file system.

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace qv::store::sqlite::testing {

class FullDisk {
public:
    // Makes the wrapper SQLite's default file system (once per process) and
    // returns it, empty.
    static FullDisk& Install() {
        FullDisk& disk = the();
        // The object outlives a single test, so a flag left set by an earlier one is cleared here.
        disk.Fill(false);
        return disk;
    }

    // The flag is atomic because a test may flip it while another thread is writing.
    void Fill(bool full) { full_.store(full); }
    bool Full() const { return full_.load(); }

private:
    // Header of the memory SQLite allocates per open file; the real file object follows right
    // behind it. `base` must stay first, because SQLite treats the block as a sqlite3_file and
    // reads pMethods from it.
    struct file {
        sqlite3_file base;
        sqlite3_file* real;
    };

    FullDisk() {
        // Must come before the registration below: afterwards the default would be the wrapper
        // itself, and calls would go round in circles.
        real_ = sqlite3_vfs_find(nullptr);
        if (real_ == nullptr) throw std::runtime_error("sqlite: no default file system");
        // The copy keeps the real functions for deleting and checking files; name, app data, file
        // size and open are replaced.
        vfs_ = *real_;
        vfs_.zName = "qv-full-disk";
        vfs_.pAppData = this;
        // Room for header and real object: with 16 and 120 bytes, say, SQLite allocates 136.
        vfs_.szOsFile = static_cast<int>(sizeof(file)) + real_->szOsFile;
        vfs_.xOpen = &open;
        std::memset(&methods_, 0, sizeof methods_);
        // Version 3 tells SQLite that the table reaches as far as xFetch and xUnfetch.
        methods_.iVersion = 3;
        methods_.xClose = [](sqlite3_file* f) {
            sqlite3_file* real = realOf(f);
            return real->pMethods->xClose(real);
        };
        methods_.xRead = [](sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
            return realOf(f)->pMethods->xRead(realOf(f), buf, n, at);
        };
        // The one method that looks at the flag; truncating and syncing go on while the disk is
        // full.
        methods_.xWrite = [](sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
            if (the().Full()) return SQLITE_FULL;
            return realOf(f)->pMethods->xWrite(realOf(f), buf, n, at);
        };
        methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            return realOf(f)->pMethods->xTruncate(realOf(f), size);
        };
        methods_.xSync = [](sqlite3_file* f, int flags) {
            return realOf(f)->pMethods->xSync(realOf(f), flags);
        };
        methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            return realOf(f)->pMethods->xFileSize(realOf(f), size);
        };
        methods_.xLock = [](sqlite3_file* f, int lock) {
            return realOf(f)->pMethods->xLock(realOf(f), lock);
        };
        methods_.xUnlock = [](sqlite3_file* f, int lock) {
            return realOf(f)->pMethods->xUnlock(realOf(f), lock);
        };
        methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
        };
        methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
        };
        methods_.xSectorSize = [](sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); };
        methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
            return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
        };
        // Write-ahead logging needs the four shared-memory methods. Its shared index does not pass
        // through xWrite, so a full disk leaves it working.
        methods_.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
            return realOf(f)->pMethods->xShmMap(realOf(f), page, size, extend, out);
        };
        methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
            return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
        };
        methods_.xShmBarrier = [](sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); };
        methods_.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
            return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
        };
        methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
            return realOf(f)->pMethods->xFetch(realOf(f), at, n, out);
        };
        methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
            return realOf(f)->pMethods->xUnfetch(realOf(f), at, p);
        };
        // The 1 makes this the default file system. It comes last because both tables must be
        // complete before SQLite can use them.
        if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK)
            throw std::runtime_error("sqlite: register file system");
    }

    // The lambdas above must convert to plain C function pointers and so capture nothing; xWrite
    // reaches the flag through here.
    static FullDisk& the() {
        static FullDisk disk;
        return disk;
    }

    static sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<file*>(f)->real; }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
        auto* self = static_cast<FullDisk*>(vfs->pAppData);
        auto* wrapped = reinterpret_cast<file*>(f);
        wrapped->real = reinterpret_cast<sqlite3_file*>(wrapped + 1);
        // Passes the real file system, not `vfs`, whose app data points to this class.
        const int rc = self->real_->xOpen(self->real_, name, wrapped->real, flags, outFlags);
        // Without methods SQLite does not close the file again.
        wrapped->base.pMethods = wrapped->real->pMethods != nullptr ? &self->methods_ : nullptr;
        return rc;
    }

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
    std::atomic<bool> full_{false};
};

}  // namespace qv::store::sqlite::testing
