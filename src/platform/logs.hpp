#pragma once

// The log files, in the "logs" folder of the data directory's "server"
// folder: server.log (moved aside to "server.log.1" once it is over 5 MiB)
// and server-crash.log, which receives the standard streams of a process
// without a console and is never rotated. Files are appended to and created
// when missing, with their folders.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.hpp"

namespace qv::platform {

// Past this size (5 MiB) the main log is moved aside; a file of exactly
// this size is not.
inline constexpr int64_t kLogMaxSize = 5'242'880;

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

// The main log for the run command: an oversized file is moved aside first
// (replacing an older ".1"). Throws base::Error.
FileHandle openLogFile();
FileHandle openLogFileAt(const std::string& path);

// The crash log. Throws base::Error.
FileHandle openCrashLog();

// Writes to a file and moves it aside (".1" appended, replacing an older
// one) before a write that finds it over the limit; a file can so grow past
// the limit by one write. Safe to use from many threads: each write, with
// its rotation, is atomic with respect to the others.
class rotatingWriter {
public:
    // Opens `path` for appending (its folders made); throws base::Error.
    rotatingWriter(std::string path, int64_t maxSize);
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

private:
    void openLocked();

    const std::string path_;
    const int64_t maxSize_;
    mutable std::mutex mu_;
    int fd_ = -1;
    int64_t size_ = 0;
};

// Writes to a file that is closed.
inline constexpr base::Sentinel ErrFileClosed{"el archivo ya está cerrado"};

std::shared_ptr<rotatingWriter> newRotatingWriter(std::string path, int64_t maxSize);
// The main log with the 5 MiB limit.
std::shared_ptr<rotatingWriter> openRotatingLog();

// A sink of the process-wide log that writes through `writer`.
base::LogSink RotatingLogSink(std::shared_ptr<rotatingWriter> writer);

// The paths of the log files.
std::string LogFilePath();
std::string CrashLogPath();

}  // namespace qv::platform
