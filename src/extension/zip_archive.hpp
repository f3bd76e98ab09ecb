#pragma once

// A zip archive held in memory, read from its central directory as stored:
// names are the raw bytes the directory holds (a NUL inside stays there), and
// the fields the package rules judge (flags, method, host system, external
// attributes, sizes) are the directory's own. Nothing is inflated until
// ReadEntry is asked to, and then no more than the caller allows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::extension::zip {

// Host systems of the version-made-by field that the package rules tell apart.
inline constexpr uint8_t HostFAT = 0;
inline constexpr uint8_t HostUnix = 3;
inline constexpr uint8_t HostNTFS = 11;
inline constexpr uint8_t HostVFAT = 14;
inline constexpr uint8_t HostMacOS = 19;

inline constexpr uint16_t MethodStore = 0;
inline constexpr uint16_t MethodDeflate = 8;

struct Entry {
    std::string_view Name;   // points into the archive's bytes
    uint8_t HostSystem = 0;  // upper byte of version made by
    uint16_t Flags = 0;      // general-purpose bit flags
    uint16_t Method = 0;
    uint32_t Crc32 = 0;
    uint64_t CompressedSize = 0;
    uint64_t UncompressedSize = 0;
    uint32_t ExternalAttributes = 0;
    uint64_t LocalHeaderOffset = 0;
};

// The entries of the central directory in its order. Throws base::Error
// (Spanish text) when the bytes are no single-volume zip archive whose
// directory can be read whole.
std::vector<Entry> ReadDirectory(std::string_view archive);

// The compressed data of `entry`, after its local header. Throws base::Error
// when the local header or the data lies outside the archive.
std::string_view EntryData(std::string_view archive, const Entry& entry);

// Where ReadEntry puts the bytes it unpacks; null counts them only.
struct Sink {
    std::string* out = nullptr;
};

// Unpacks `data` (from EntryData) by the entry's method, stopping once
// `limit` bytes have come out; returns how many came out. When it stops
// before the limit, the data must have ended cleanly and match the entry's
// declared size and CRC-32, else base::Error tells what is damaged.
uint64_t ReadEntry(const Entry& entry, std::string_view data, uint64_t limit, Sink sink);

}  // namespace qv::extension::zip
