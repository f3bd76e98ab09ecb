/*
 * Reads zip archives from a byte view, with zlib for inflating and CRC-32. Reading starts at the
 * end: the end record, or its zip64 counterpart, locates the central directory, whose records
 * become Entry values. An entry then leads to its local header and data, which are unpacked under
 * a byte limit. Names and data are views into the archive, so its bytes must outlive them. Offsets
 * and lengths are checked against the bytes at hand before use, and damage is reported by throwing
 * base::Error.
 */
#include "extension/zip_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/scope.hpp"

namespace qv::extension::zip {
namespace {

// Signatures are compared after a little-endian read, so 0x06054b50 matches the bytes 50 4b 05 06.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// The sizes cover just the fixed part of each record; names, extra fields and comments follow it.
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr size_t kChunk = size_t{64} * 1024;

// Zip numbers are little-endian: bytes 34 12 give 0x1234. The cast to uint8_t keeps a byte of 0x80
// or more from being sign-extended. None of these readers checks bounds, so the caller must know
// that the bytes exist.
uint16_t u16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t u32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(u16(b, at)) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}

uint64_t u64(std::string_view b, size_t at) {
    return static_cast<uint64_t>(u32(b, at)) | static_cast<uint64_t>(u32(b, at + 4)) << 32;
}

// The end-of-directory record nearest the end whose comment fits in the bytes.
size_t findEnd(std::string_view a) {
    // Without this check the subtraction below would wrap around for input shorter than 22 bytes.
    if (a.size() < kEndSize) throw base::Error("no se encontró el final del directorio central");
    const size_t last = a.size() - kEndSize;
    const size_t first = last > kMaxComment ? last - kMaxComment : 0;
    // The decrement sits in the condition so that index 0 is tested too without the unsigned
    // counter going wrong: for 22 bytes, last and first are 0 and the body runs once with at = 0.
    // The comment length at offset 20 must fit as well, which rejects a signature that merely
    // appears inside other data with too long a length after it.
    for (size_t at = last + 1; at-- > first;) {
        if (u32(a, at) == kEndSignature && at + kEndSize + u16(a, at + 20) <= a.size()) return at;
    }
    throw base::Error("no se encontró el final del directorio central");
}

struct directory {
    uint64_t count = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    size_t limit = 0;  // where the directory must end by
};

// Gives a directory whose offset and size are known to lie within the archive, so ReadDirectory
// can take the substring without another check.
directory findDirectory(std::string_view a) {
    const size_t end = findEnd(a);
    directory d;
    uint32_t disk = u16(a, end + 4);
    uint32_t directoryDisk = u16(a, end + 6);
    uint64_t onDisk = u16(a, end + 8);
    d.count = u16(a, end + 10);
    d.size = u32(a, end + 12);
    d.offset = u32(a, end + 16);
    d.limit = end;
    // The zip64 locator, when present, sits directly before the end record. The record it points
    // to then replaces all the values read above, including the limit, since the directory must
    // end before that record.
    if (end >= kEnd64LocatorSize && u32(a, end - kEnd64LocatorSize) == kEnd64LocatorSignature) {
        const size_t locator = end - kEnd64LocatorSize;
        const uint64_t at = u64(a, locator + 8);
        if (u32(a, locator + 4) != 0 || u32(a, locator + 16) > 1) {
            throw base::Error("los archivos zip de varios volúmenes no están soportados");
        }
        // The order matters: at > locator is ruled out first so the subtraction can't wrap, and
        // the 56 bytes of room make every read below stay in bounds.
        if (at > locator || locator - at < kEnd64Size || u32(a, at) != kEnd64Signature) {
            throw base::Error("el final zip64 del directorio central no es válido");
        }
        disk = u32(a, at + 16);
        directoryDisk = u32(a, at + 20);
        onDisk = u64(a, at + 24);
        d.count = u64(a, at + 32);
        d.size = u64(a, at + 40);
        d.offset = u64(a, at + 48);
        d.limit = at;
    }
    if (disk != 0 || directoryDisk != 0 || onDisk != d.count) {
        throw base::Error("los archivos zip de varios volúmenes no están soportados");
    }
    // Written with a subtraction because offset + size could overflow with 64-bit values from a
    // zip64 record.
    if (d.offset > d.limit || d.size > d.limit - d.offset) {
        throw base::Error("el directorio central se sale del archivo");
    }
    return d;
}

// Sizes and offset that the 32-bit fields mark as kept in the zip64 extra field.
void readZip64(std::string_view extra, Entry& e) {
    // The three needs are noted before anything is overwritten. The extra field holds just the
    // saturated values, in the fixed order size, compressed size, offset; if only the offset is
    // 0xFFFFFFFF, it is the first eight bytes.
    const bool needSize = e.UncompressedSize == 0xFFFFFFFF;
    const bool needCompressed = e.CompressedSize == 0xFFFFFFFF;
    const bool needOffset = e.LocalHeaderOffset == 0xFFFFFFFF;
    if (!needSize && !needCompressed && !needOffset) return;
    while (extra.size() >= 4) {
        const uint16_t id = u16(extra, 0);
        const size_t len = u16(extra, 2);
        // A block longer than what remains ends the search and so leads to the throw below.
        if (len > extra.size() - 4) break;
        std::string_view field = extra.substr(4, len);
        extra.remove_prefix(4 + len);
        if (id != kZip64Extra) continue;
        auto take = [&](uint64_t& value) {
            if (field.size() < 8) throw base::Error("una entrada tiene un campo zip64 incompleto");
            value = u64(field, 0);
            field.remove_prefix(8);
        };
        if (needSize) take(e.UncompressedSize);
        if (needCompressed) take(e.CompressedSize);
        if (needOffset) take(e.LocalHeaderOffset);
        return;
    }
    throw base::Error("una entrada declara tamaños zip64 que no tiene");
}

void check(const Entry& e, uint32_t crc, uint64_t produced) {
    if (produced != e.UncompressedSize) {
        throw base::Errorf("salieron %d bytes y la entrada declara %d", produced, e.UncompressedSize);
    }
    if (crc != e.Crc32) throw base::Error("la suma CRC-32 no coincide");
}

// Reaching the limit skips the size and CRC check, even when the data ends exactly there. A caller
// that wants a full entry verified must pass a limit above its real size.
uint64_t readStored(const Entry& e, std::string_view data, uint64_t limit, Sink sink) {
    const std::string_view out = data.substr(0, std::min<uint64_t>(data.size(), limit));
    if (sink.out != nullptr) sink.out->append(out);
    if (out.size() == limit) return limit;
    check(e, static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size())),
          out.size());
    return out.size();
}

uint64_t readDeflated(const Entry& e, std::string_view data, uint64_t limit, Sink sink) {
    z_stream z{};
    // Negative window bits select raw deflate, as zip data has no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw base::Error("no se pudo preparar la descompresión");
    // Releases zlib's state on every way out, including the throws below and a failing append.
    base::Finally end([&z] { inflateEnd(&z); });
    std::array<unsigned char, kChunk> buf;
    uint64_t produced = 0;
    uint32_t crc = 0;
    // Fed in pieces so the count fits zlib's unsigned int whatever the size.
    auto feed = [&] {
        if (z.avail_in != 0 || data.empty()) return;
        const size_t n = std::min<size_t>(data.size(), 1U << 30);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(n);
        data.remove_prefix(n);
    };
    while (produced < limit) {
        feed();
        // Room never exceeds what the limit still allows, so the output can't overshoot: with a
        // limit of 100000, the first round offers 65536 bytes and a later one at most what is
        // left.
        const auto room = static_cast<uInt>(std::min<uint64_t>(buf.size(), limit - produced));
        z.next_out = buf.data();
        z.avail_out = room;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const uInt n = room - z.avail_out;
        if (sink.out != nullptr) sink.out->append(reinterpret_cast<const char*>(buf.data()), n);
        crc = static_cast<uint32_t>(crc32_z(crc, buf.data(), n));
        produced += n;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        // The output buffer had room, so no progress with all input consumed means that the stream
        // was cut short.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && data.empty()) {
            throw base::Error("los datos comprimidos terminan antes de tiempo");
        }
        if (rc == Z_MEM_ERROR) throw base::Error("no hay memoria para descomprimir");
        throw base::Errorf("los datos comprimidos no son válidos (%s)",
                           z.msg != nullptr ? z.msg : "sin detalle");
    }
    // As with stored data, hitting the limit returns before the check, since the CRC may cover
    // only part of the entry.
    if (produced >= limit) return produced;
    check(e, crc, produced);
    return produced;
}

}  // namespace

std::vector<Entry> ReadDirectory(std::string_view a) {
    const directory d = findDirectory(a);
    std::string_view rest = a.substr(d.offset, d.size);
    std::vector<Entry> out;
    // The declared count isn't trusted for the allocation: each record takes at least 46 bytes, so
    // a 460-byte directory reserves ten entries at most, whatever it claims.
    out.reserve(std::min<uint64_t>(d.count, d.size / kCentralSize));
    for (uint64_t i = 0; i < d.count; ++i) {
        if (rest.size() < kCentralSize || u32(rest, 0) != kCentralSignature) {
            throw base::Errorf("el directorio central declara %d entradas y solo tiene %d", d.count, i);
        }
        const size_t nameLen = u16(rest, 28);
        const size_t extraLen = u16(rest, 30);
        const size_t commentLen = u16(rest, 32);
        // The three lengths are 16-bit, so their sum can't overflow, and the size check above
        // keeps the subtraction from wrapping.
        if (rest.size() - kCentralSize < nameLen + extraLen + commentLen) {
            throw base::Error("una entrada del directorio central está incompleta");
        }
        Entry e;
        // Version made by holds the host in its upper byte: 0x0314 gives 3, HostUnix.
        e.HostSystem = static_cast<uint8_t>(u16(rest, 4) >> 8);
        e.Flags = u16(rest, 8);
        e.Method = u16(rest, 10);
        e.Crc32 = u32(rest, 16);
        e.CompressedSize = u32(rest, 20);
        e.UncompressedSize = u32(rest, 24);
        e.ExternalAttributes = u32(rest, 38);
        e.LocalHeaderOffset = u32(rest, 42);
        e.Name = rest.substr(kCentralSize, nameLen);
        // Must run after the 32-bit fields are set, because their saturated values tell it what to
        // look for.
        readZip64(rest.substr(kCentralSize + nameLen, extraLen), e);
        out.push_back(e);
        rest.remove_prefix(kCentralSize + nameLen + extraLen + commentLen);
    }
    return out;
}

std::string_view EntryData(std::string_view a, const Entry& e) {
    const uint64_t at = e.LocalHeaderOffset;
    if (at > a.size() || a.size() - at < kLocalSize || u32(a, at) != kLocalSignature) {
        throw base::Error("la cabecera local de la entrada no es válida");
    }
    // Name and extra lengths are read again from the local header, as they may differ from the
    // central directory's. A header at 0 with a 5-byte name and no extra puts the data at 35.
    const uint64_t start = at + kLocalSize + u16(a, at + 26) + u16(a, at + 28);
    if (start > a.size() || e.CompressedSize > a.size() - start) {
        throw base::Error("los datos de la entrada se salen del archivo");
    }
    return a.substr(start, e.CompressedSize);
}

// The compressed data comes in as given; entries with a method other than store or deflate throw
// before any output.
uint64_t ReadEntry(const Entry& e, std::string_view data, uint64_t limit, Sink sink) {
    if (e.Method == MethodStore) return readStored(e, data, limit, sink);
    if (e.Method == MethodDeflate) return readDeflated(e, data, limit, sink);
    throw base::Errorf("método de compresión %d no soportado", e.Method);
}

}  // namespace qv::extension::zip
