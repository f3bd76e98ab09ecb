#include "api/program_file.hpp"

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace qv::api {

const programFile& programFile::Get() {
    static const programFile file;
    return file;
}

std::optional<off_t> programFile::OffsetOf(std::string_view bytes) const {
    if (fd_ < 0) return std::nullopt;
    auto at = reinterpret_cast<uintptr_t>(bytes.data());
    for (const auto& seg : segments_) {
        if (at >= seg.start && at + bytes.size() <= seg.end)
            return static_cast<off_t>(at - seg.start) + seg.offset;
    }
    return std::nullopt;
}

programFile::programFile() {
    // The first object dl_iterate_phdr reports is the program itself.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& segments = static_cast<programFile*>(data)->segments_;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                // Only read-only segments: their pages are the file's bytes as they are.
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
                uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                segments.push_back({start, start + ph.p_filesz, static_cast<off_t>(ph.p_offset)});
            }
            return 1;
        },
        this);
    // Opened once: a program file replaced on disk later is not the one running.
    fd_ = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
}

}  // namespace qv::api
