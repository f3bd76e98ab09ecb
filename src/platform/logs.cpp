/*
 * Writes the process log to a file of limited size and opens a separate crash log. A log message
 * is formatted by the sink into one buffer and handed to rotatingWriter::Write, which, under the
 * writer's mutex, turns the files over if the current one is past the limit and then appends. The
 * methods whose names end in Locked expect that mutex to be held and share the descriptor, the
 * byte count and the list of redirected descriptors. A descriptor of -1 means closed, and failures
 * are thrown as base errors. The crash log has no writer: its size is checked once, when it is
 * opened.
 */
#include "platform/logs.hpp"

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/files.hpp"
#include "base/format.hpp"
#include "platform/paths.hpp"

namespace qv::platform {

namespace {

void makeFolderOf(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) throw base::Errorf("crear la carpeta de %s: %s", path, ec.message());
}

int openAppend(const std::string& path) {
    // O_APPEND puts each write at the current end of the file, so writes through other descriptors
    // on it are not overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw base::Errorf("abrir %s: %s", path, base::ErrnoText(errno));
    return fd;
}

int64_t sizeOf(int fd) {
    struct stat st {};
    // On -1 errno still holds the fstat error: openLocked reports it, while Write takes the larger
    // of this and its own count, so a failed query leaves the count as it was.
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

// Moves the file aside under its name with ".1" appended, replacing an older one.
bool moveAside(const std::string& path) {
    return std::rename(path.c_str(), (path + ".1").c_str()) == 0;
}

std::string generation(const std::string& path, int n) {
    return path + "." + std::to_string(n);
}

class writerSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit writerSink(std::shared_ptr<rotatingWriter> writer) : writer_(std::move(writer)) {}

protected:
    // The whole message goes out in a single Write, which turns files over only before writing, so
    // a message is never split between two files.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        writer_->Write(std::string_view(buf.data(), buf.size()));
    }
    // The sink keeps nothing between messages, so there is nothing to flush.
    void flush_() override {}

private:
    std::shared_ptr<rotatingWriter> writer_;
};

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this check a self-assignment would close the descriptor and then keep its number, to
    // be closed again later.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

void FileHandle::Close() {
    if (fd_ < 0) return;
    // The field is cleared before the result is checked, so the destructor does not close the same
    // number again after a failure.
    int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) throw base::Errorf("cerrar el archivo: %s", base::ErrnoText(errno));
}

std::string LogFilePath() {
    return ServerDir().Resolve({"logs", "server.log"});
}

std::string CrashLogPath() {
    return ServerDir().Resolve({"logs", "server-crash.log"});
}

FileHandle openCrashLog() {
    std::string path = CrashLogPath();
    makeFolderOf(path);
    // Only a crash writes here, but crashes add up over restarts.
    struct stat st {};
    // A failed stat, as on the first start with no file yet, skips the move and lets the open
    // create the file. A size of 5'242'880 stays; 5'242'881 is moved.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > kLogMaxSize && !moveAside(path)) {
        throw base::Errorf("mover %s: %s", path, base::ErrnoText(errno));
    }
    return FileHandle(openAppend(path));
}

rotatingWriter::rotatingWriter(std::string path, int64_t maxSize, int kept)
    : path_(std::move(path)), maxSize_(maxSize), kept_(std::max(kept, 1)) {
    makeFolderOf(path_);
    // Held because openLocked expects the lock.
    std::lock_guard lock(mu_);
    openLocked();
}

rotatingWriter::~rotatingWriter() {
    if (fd_ >= 0) ::close(fd_);
}

// Sets the descriptor and the count only once both are known. If it throws during a turn-over the
// descriptor stays -1, and later writes fail with ErrFileClosed.
void rotatingWriter::openLocked() {
    int fd = openAppend(path_);
    int64_t size = sizeOf(fd);
    if (size < 0) {
        // Kept aside because close may overwrite errno.
        int err = errno;
        ::close(fd);
        throw base::Errorf("leer el tamaño de %s: %s", path_, base::ErrnoText(err));
    }
    fd_ = fd;
    size_ = size;
}

// Shifts from the oldest down, so that each name is free or expendable when it is taken. With four
// kept files, ".3" replaces ".4", ".2" becomes ".3", ".1" becomes ".2", and the current file
// becomes ".1". Generations that do not exist yet only make their rename fail, which is ignored.
void rotatingWriter::turnOverLocked() {
    ::close(std::exchange(fd_, -1));
    // A file that fails to move (held open elsewhere) is reopened as it is
    // and turned over again before the next write; the older ones move
    // first, so none is lost to a failed rename.
    for (int n = kept_ - 1; n >= 1; --n)
        std::rename(generation(path_, n).c_str(), generation(path_, n + 1).c_str());
    moveAside(path_);
    openLocked();
    // Comes last because it needs the new descriptor. Until then the redirected descriptors still
    // refer to the renamed file, so what is written to them lands in ".1".
    redirectLocked();
}

void rotatingWriter::redirectLocked() const {
    for (int target : redirected_) {
        if (::dup2(fd_, target) < 0) throw base::Errorf("redirigir a %s: %s", path_, base::ErrnoText(errno));
    }
}

void rotatingWriter::Redirect(std::vector<int> fds) {
    std::lock_guard lock(mu_);
    if (fd_ < 0) throw base::Error(ErrFileClosed);
    // Replaces the earlier list: descriptors left out of the new one are no longer moved at a
    // turn-over.
    redirected_ = std::move(fds);
    redirectLocked();
}

size_t rotatingWriter::Write(std::string_view bytes) {
    std::lock_guard lock(mu_);
    if (fd_ < 0) throw base::Error(ErrFileClosed);
    // Others write to the redirected descriptors: the file tells its size.
    if (!redirected_.empty()) size_ = std::max(size_, sizeOf(fd_));
    if (size_ > maxSize_) turnOverLocked();
    base::WriteAllResult r = base::WriteAll(fd_, bytes);
    // Counts the bytes that did get out even when the write failed part way, before the error is
    // thrown.
    size_ += static_cast<int64_t>(r.written);
    if (r.error != 0) throw base::Errorf("escribir %s: %s", path_, base::ErrnoText(r.error));
    return r.written;
}

void rotatingWriter::Close() {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    if (::close(std::exchange(fd_, -1)) != 0)
        throw base::Errorf("cerrar %s: %s", path_, base::ErrnoText(errno));
}

// Bytes written through redirected descriptors show up here only after the next Write has asked
// the file for its size. After Close the last count remains.
int64_t rotatingWriter::Size() const {
    std::lock_guard lock(mu_);
    return size_;
}

std::shared_ptr<rotatingWriter> newRotatingWriter(std::string path, int64_t maxSize, int kept) {
    return std::make_shared<rotatingWriter>(std::move(path), maxSize, kept);
}

std::shared_ptr<rotatingWriter> openRotatingLog() {
    return newRotatingWriter(LogFilePath(), kLogMaxSize, kLogKeptFiles);
}

base::LogSink RotatingLogSink(std::shared_ptr<rotatingWriter> writer) {
    return std::make_shared<writerSink>(std::move(writer));
}

}  // namespace qv::platform
