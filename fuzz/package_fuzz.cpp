// An extension package on any bytes: it reads whole (manifest set, files in
// byte order, the digest of the very bytes) or is refused with a
// ValidationError of 1 to 50 issues; nothing else escapes, with the default
// limits or with tight ones.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/crypto.hpp"
#include "extension/manifest.hpp"
#include "extension/package.hpp"
#include "support.hpp"

using qv::extension::File;
using qv::extension::Limits;
using qv::extension::Package;
using qv::extension::ValidationError;
using qv::fuzz::require;

namespace {

void parse(std::string_view bytes, const Limits& limits) {
    try {
        const Package p = qv::extension::ParsePackage(bytes, limits);
        require(p.Manifest != nullptr);
        require(p.Size == static_cast<int64_t>(bytes.size()));
        require(p.Sha256 == qv::base::SHA256Hex(bytes));
        require(std::is_sorted(p.Files.begin(), p.Files.end(),
                               [](const File& a, const File& b) { return a.Path < b.Path; }));
    } catch (const ValidationError& e) {
        require(!e.Issues().empty() && e.Issues().size() <= 50);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    parse(bytes, {});
    parse(bytes, {.MaxPackageBytes = 4096,
                  .MaxUncompressedBytes = 2048,
                  .MaxFiles = 8,
                  .MaxWasmBytes = 1024,
                  .MaxManifestBytes = 1024,
                  .MaxAssetBytes = 512});
    return 0;
}
