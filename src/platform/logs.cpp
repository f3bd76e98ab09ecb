#include "platform/logs.hpp"

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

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
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw base::Errorf("abrir %s: %s", path, base::ErrnoText(errno));
    return fd;
}

int64_t sizeOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

// Moves the file aside under its name with ".1" appended, replacing an older one.
bool moveAside(const std::string& path) {
    return std::rename(path.c_str(), (path + ".1").c_str()) == 0;
}

class writerSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit writerSink(std::shared_ptr<rotatingWriter> writer) : writer_(std::move(writer)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        writer_->Write(std::string_view(buf.data(), buf.size()));
    }
    void flush_() override {}

private:
    std::shared_ptr<rotatingWriter> writer_;
};

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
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
    int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) throw base::Errorf("cerrar el archivo: %s", base::ErrnoText(errno));
}

std::string LogFilePath() {
    return ServerDir().Resolve({"logs", "server.log"});
}

std::string CrashLogPath() {
    return ServerDir().Resolve({"logs", "server-crash.log"});
}

FileHandle openLogFile() {
    return openLogFileAt(LogFilePath());
}

FileHandle openLogFileAt(const std::string& path) {
    makeFolderOf(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > kLogMaxSize && !moveAside(path)) {
        throw base::Errorf("mover %s: %s", path, base::ErrnoText(errno));
    }
    return FileHandle(openAppend(path));
}

FileHandle openCrashLog() {
    std::string path = CrashLogPath();
    makeFolderOf(path);
    return FileHandle(openAppend(path));
}

rotatingWriter::rotatingWriter(std::string path, int64_t maxSize)
    : path_(std::move(path)), maxSize_(maxSize) {
    makeFolderOf(path_);
    std::lock_guard lock(mu_);
    openLocked();
}

rotatingWriter::~rotatingWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void rotatingWriter::openLocked() {
    int fd = openAppend(path_);
    int64_t size = sizeOf(fd);
    if (size < 0) {
        int err = errno;
        ::close(fd);
        throw base::Errorf("leer el tamaño de %s: %s", path_, base::ErrnoText(err));
    }
    fd_ = fd;
    size_ = size;
}

size_t rotatingWriter::Write(std::string_view bytes) {
    std::lock_guard lock(mu_);
    if (fd_ < 0) throw base::Error(ErrFileClosed);
    if (size_ > maxSize_) {
        ::close(std::exchange(fd_, -1));
        // A file held open elsewhere may refuse to move: the same file is
        // reopened and moving it is tried again before the next write.
        moveAside(path_);
        openLocked();
    }
    base::WriteAllResult r = base::WriteAll(fd_, bytes);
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

int64_t rotatingWriter::Size() const {
    std::lock_guard lock(mu_);
    return size_;
}

std::shared_ptr<rotatingWriter> newRotatingWriter(std::string path, int64_t maxSize) {
    return std::make_shared<rotatingWriter>(std::move(path), maxSize);
}

std::shared_ptr<rotatingWriter> openRotatingLog() {
    return newRotatingWriter(LogFilePath(), kLogMaxSize);
}

base::LogSink RotatingLogSink(std::shared_ptr<rotatingWriter> writer) {
    return std::make_shared<writerSink>(std::move(writer));
}

}  // namespace qv::platform
