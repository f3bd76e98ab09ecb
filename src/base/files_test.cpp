/*
 * Exercises whole-file writes in a real folder and checks the content, the mode and the names left
 * behind. Failures are provoked for real: a lowered file size limit stops a write part-way, a
 * folder in the target's place stops the rename, and /dev/full refuses bytes with ENOSPC. A failed
 * replacement must leave the old target intact and no temporary file.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/test_dir.hpp"

namespace qv::base {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so tests do not share a folder; what an earlier run
        // left there is removed first.
        dir_ = testing::TestDir() /
               ("files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Names in the folder, so a leftover temporary file shows.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order.
        std::sort(names.begin(), names.end());
        return names;
    }

    static unsigned Mode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        // Keeps the permission bits and drops the file type that st_mode also holds.
        return st.st_mode & 0777;
    }

    fs::path dir_;
};

TEST_F(AtomicWrite, ReplacesContentAndSetsTheMode) {
    fs::path target = dir_ / "config.json";
    WriteFileAtomic(target, "first");
    EXPECT_EQ(ReadFile(target), "first");
    EXPECT_EQ(Mode(target), 0644u);

    // The explicit length of 6 keeps the NUL inside the string, so a write that stopped at a
    // terminator would show.
    WriteFileAtomic(target, std::string("sec\0nd", 6), {.ownerOnly = true});
    EXPECT_EQ(ReadFile(target), std::string("sec\0nd", 6));
    EXPECT_EQ(Mode(target), 0600u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.json"});
}

// Lowers the file size limit so that writing past it fails with EFBIG, as a
// full disk would, and restores it afterwards.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        // Passing the limit raises SIGXFSZ, which ends the process by default; once ignored, write
        // fails with EFBIG instead.
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        // Only the soft limit drops: an unprivileged process may raise it again up to the hard
        // limit, which the destructor relies on.
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

TEST_F(AtomicWrite, FailureLeavesTargetAndNoTemporaryFile) {
    fs::path target = dir_ / "data.bin";
    WriteFileAtomic(target, "old", {.ownerOnly = true});
    {
        FileSizeLimit limit(1024);
        // 1024 of the 4096 bytes fit before a write fails, so the temporary file is already
        // part-filled when it has to be removed.
        EXPECT_THROW(WriteFileAtomic(target, std::string(4096, 'x')), Error);
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Mode(target), 0600u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"data.bin"});

    // Renaming over a folder fails after the data was written.
    fs::create_directories(dir_ / "sub" / "inner");
    try {
        WriteFileAtomic(dir_ / "sub", "x");
        ADD_FAILURE() << "wrote over a folder";
    } catch (const Error& e) {
        // The message must name the target, not the temporary file.
        EXPECT_NE(e.Text().find((dir_ / "sub").string()), std::string::npos) << e.Text();
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "sub" / "inner"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"data.bin", "sub"}));

    EXPECT_THROW(WriteFileAtomic(dir_ / "missing" / "x", "x"), Error);
    EXPECT_THROW(ReadFile(dir_ / "missing"), Error);
}

TEST_F(AtomicWrite, AFullDiskIsToldApartFromOtherWriteFailures) {
    // The kernel's full device answers every write with ENOSPC.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const WriteAllResult r = WriteAll(full, "venta");
    ::close(full);
    ASSERT_NE(r.error, 0);
    const Error noRoom = WriteError("write /dev/full", r.error);
    EXPECT_TRUE(Is(noRoom, ErrDiskFull));
    // Wrapping ErrDiskFull adds a cause and leaves the text alone.
    EXPECT_EQ(noRoom.Text(), "write /dev/full");

    // A file over its size limit is not a full disk.
    FileSizeLimit limit(1024);
    try {
        WriteFileAtomic(dir_ / "data.bin", std::string(4096, 'x'));
        ADD_FAILURE() << "wrote past the limit";
    } catch (const Error& e) {
        EXPECT_FALSE(Is(e, ErrDiskFull)) << e.Text();
    }
}

}  // namespace
}  // namespace qv::base
