#pragma once

// Builders for tests: WebAssembly binary modules byte by byte, and zip
// archives whose every header field a test can set, broken ones included.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv::extension::testing {

// ---- WebAssembly ---------------------------------------------------------------

inline const std::string kWasmHeader("\0asm\x01\0\0\0", 8);

inline std::string Leb(uint64_t v) {
    std::string out;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v != 0) b |= 0x80;
        out += static_cast<char>(b);
    } while (v != 0);
    return out;
}

inline std::string Bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

inline std::string WasmName(const std::string& s) {
    return Leb(s.size()) + s;
}

inline std::string Section(int id, const std::string& payload) {
    return std::string(1, static_cast<char>(id)) + Leb(payload.size()) + payload;
}

// An export section of (name, kind byte) entries, each with index 0.
inline std::string ExportSection(const std::vector<std::pair<std::string, int>>& list) {
    std::string p = Leb(list.size());
    for (const auto& [n, kind] : list) p += WasmName(n) + Bytes({kind, 0});
    return Section(7, p);
}

// An import section of whole entries (module, name, kind and descriptor).
inline std::string ImportSection(const std::vector<std::string>& entries) {
    std::string p = Leb(entries.size());
    for (const auto& e : entries) p += e;
    return Section(2, p);
}

inline std::string FunctionImport(const std::string& module, const std::string& name) {
    return WasmName(module) + WasmName(name) + Bytes({0, 0});
}

// A module that exports `functions` as functions and imports nothing.
inline std::string ModuleExporting(const std::vector<std::string>& functions) {
    std::vector<std::pair<std::string, int>> list;
    list.reserve(functions.size());
    for (const auto& f : functions) list.emplace_back(f, 0);
    return kWasmHeader + ExportSection(list);
}

// ---- zip ------------------------------------------------------------------------------

struct ZipFile {
    std::string name;
    std::string data;
    uint16_t method = 8;  // the method field; data is deflated only when it is 8
    uint8_t host = 3;     // Unix
    std::optional<uint32_t>
        attrs;  // default: a regular file 0644, or a directory 0755 for a name ending in "/"
    uint16_t flags = 0;
    std::optional<uint32_t> declaredSize;  // the uncompressed size both headers declare
    int flip = -1;                         // flips this byte of the data as written
    bool breakLocalHeader = false;
};

inline std::string Deflate(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate");
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

inline void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

inline void Put64(std::string& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

// The archive of `files`, in order. With `zip64` every entry keeps its sizes
// and offset in the zip64 extra field of the central directory, and the
// archive ends with the zip64 end records.
inline std::string Zip(const std::vector<ZipFile>& files, bool zip64 = false) {
    std::string out;
    std::string central;
    for (const ZipFile& f : files) {
        std::string data = f.method == 8 ? Deflate(f.data) : f.data;
        if (f.flip >= 0) data[static_cast<size_t>(f.flip)] ^= 0x55;
        const auto crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), static_cast<uInt>(f.data.size())));
        const uint32_t size = f.declaredSize.value_or(static_cast<uint32_t>(f.data.size()));
        const bool dir = !f.name.empty() && f.name.back() == '/';
        const uint32_t attrs =
            f.attrs.value_or(f.host == 3 ? (dir ? 040755u : 0100644u) << 16 : (dir ? 0x10u : 0u));
        const auto offset = static_cast<uint32_t>(out.size());
        auto common = [&](std::string& h, bool wide) {
            Put16(h, 20);  // version needed
            Put16(h, f.flags);
            Put16(h, f.method);
            Put32(h, 0);  // time and date
            Put32(h, crc);
            Put32(h, wide ? 0xFFFFFFFF : static_cast<uint32_t>(data.size()));
            Put32(h, wide ? 0xFFFFFFFF : size);
            Put16(h, static_cast<uint32_t>(f.name.size()));
            Put16(h, wide ? 28 : 0);  // extra: the zip64 field
        };
        Put32(out, f.breakLocalHeader ? 0x04034b51 : 0x04034b50);
        common(out, false);
        out += f.name;
        out += data;
        Put32(central, 0x02014b50);
        Put16(central, static_cast<uint32_t>(f.host) << 8 | 20);
        common(central, zip64);
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, attrs);
        Put32(central, zip64 ? 0xFFFFFFFF : offset);
        central += f.name;
        if (zip64) {
            Put16(central, 0x0001);
            Put16(central, 24);
            Put64(central, size);
            Put64(central, data.size());
            Put64(central, offset);
        }
    }
    const auto centralAt = static_cast<uint32_t>(out.size());
    out += central;
    if (zip64) {
        const auto endAt = out.size();
        Put32(out, 0x06064b50);
        Put64(out, 44);             // size of the rest of the record
        Put32(out, 45 | 45 << 16);  // versions
        Put32(out, 0);              // disks
        Put32(out, 0);
        Put64(out, files.size());
        Put64(out, files.size());
        Put64(out, central.size());
        Put64(out, centralAt);
        Put32(out, 0x07064b50);
        Put32(out, 0);
        Put64(out, endAt);
        Put32(out, 1);
    }
    Put32(out, 0x06054b50);
    Put32(out, 0);  // disks
    Put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(files.size()));
    Put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(files.size()));
    Put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
    Put32(out, zip64 ? 0xFFFFFFFF : centralAt);
    Put16(out, 0);
    return out;
}

}  // namespace qv::extension::testing
