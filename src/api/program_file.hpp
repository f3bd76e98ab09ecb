#pragma once

// Bytes of the program's own file (the embedded files live in its read-only
// data), which a connection sends to its socket by the kernel without a copy
// through this process, as a file server sends files from disk.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::api {

class programFile {
public:
    static const programFile& Get();

    // Where `bytes` lie in the program file, when they lie in it whole.
    std::optional<off_t> OffsetOf(std::string_view bytes) const;
    int Fd() const { return fd_; }

private:
    struct segment {
        uintptr_t start;
        uintptr_t end;
        off_t offset;
    };

    programFile();

    int fd_ = -1;
    std::vector<segment> segments_;
};

}  // namespace qv::api
