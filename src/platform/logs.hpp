#pragma once

// The log files, in the "logs" folder of the data directory's "server"
// folder: server.log, turned over once it is over 5 MiB (to "server.log.1",
// the older ones to ".2" up to ".4", the oldest dropped), so that the log
// never holds more than 25 MiB however much is logged; and
// server-crash.log, which receives the standard streams of a tray without a
// console and is moved aside at start when over 5 MiB. Files are appended
// to and created when missing, with their folders.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace qv::platform {

// Past this size (5 MiB) the main log is moved aside; a file of exactly
// this size is not.
inline constexpr int64_t kLogMaxSize = 5'242'880;

// How many turned-over files of the main log are kept besides the current one.
inline constexpr int kLogKeptFiles = 4;

// An open file descriptor, closed when it goes.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int Fd() const { return fd_; }
    // Closes the file; throws base::Error when close(2) fails.
    void Close();

private:
    int fd_ = -1;
};

// The crash log; an oversized one is moved aside first (replacing an older
// ".1"). Throws base::Error.
FileHandle openCrashLog();

// Writes to a file and turns it over before a write that finds it over the
// limit: the file becomes path + ".1", an older ".1" becomes ".2" and so on
// up to `kept` files, the oldest dropped. A file can so grow past the limit
// by one write. Safe to use from many threads: each write, with its turn-
// over, is atomic with respect to the others.
class rotatingWriter {
public:
    // Opens `path` for appending (its folders made); throws base::Error.
    rotatingWriter(std::string path, int64_t maxSize, int kept = 1);
    ~rotatingWriter();
    rotatingWriter(const rotatingWriter&) = delete;
    rotatingWriter& operator=(const rotatingWriter&) = delete;

    // Writes all of `bytes`; returns their count. Throws base::Error, and
    // the closed-file error once closed or once a reopening failed.
    size_t Write(std::string_view bytes);
    // Closes the file; later writes fail. Throws the close error.
    void Close();

    // The bytes the file holds as far as this writer knows.
    int64_t Size() const;

    // Points the descriptors `fds` (the standard streams of a process whose
    // log this is) at the file now and after every turn-over, so that what
    // is written to them lands in the current file and counts towards its
    // size. Throws base::Error.
    void Redirect(std::vector<int> fds);

private:
    void openLocked();
    void turnOverLocked();
    void redirectLocked() const;

    const std::string path_;
    const int64_t maxSize_;
    const int kept_;
    mutable std::mutex mu_;
    int fd_ = -1;
    int64_t size_ = 0;
    std::vector<int> redirected_;
};

// Writes to a file that is closed.
inline constexpr base::Sentinel ErrFileClosed{"el archivo ya está cerrado"};

std::shared_ptr<rotatingWriter> newRotatingWriter(std::string path, int64_t maxSize, int kept = 1);
// The main log with the 5 MiB limit, keeping kLogKeptFiles older files.
std::shared_ptr<rotatingWriter> openRotatingLog();

// A sink of the process-wide log that writes through `writer`.
base::LogSink RotatingLogSink(std::shared_ptr<rotatingWriter> writer);

// The paths of the log files.
std::string LogFilePath();
std::string CrashLogPath();

}  // namespace qv::platform
