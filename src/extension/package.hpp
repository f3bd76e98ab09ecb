#pragma once

// An extension package: one zip archive holding manifest.json, plugin.wasm
// and the files of the extension's views under ui/. ParsePackage bounds every
// size before it unpacks anything, judges every entry, reads the manifest
// strictly and checks it against the module; and the three interfaces through
// which packages and host calls travel between the server and the runtime.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "extension/host_calls.hpp"  // Host, the third interface of this layer
#include "extension/manifest.hpp"

namespace qv::extension {

// The default of Limits::MaxPackageBytes.
inline constexpr int64_t DefaultMaxPackageBytes = int64_t{16} << 20;

// Size limits of one reading; a field below 1 takes its default.
struct Limits {
    int64_t MaxPackageBytes = 0;       // 16 MiB: the package bytes
    int64_t MaxUncompressedBytes = 0;  // 32 MiB: every file read, together
    int64_t MaxFiles = 0;              // 2000: entries, directories included
    int64_t MaxWasmBytes = 0;          // 16 MiB: plugin.wasm
    int64_t MaxManifestBytes = 0;      // 256 KiB: manifest.json
    int64_t MaxAssetBytes = 0;         // 8 MiB: each file under ui/
};

struct File {
    std::string Path;  // the entry name, such as ui/admin/index.html
    int64_t Size = 0;  // bytes unpacked

    bool operator==(const File&) const = default;
};

struct Package {
    std::string Sha256;  // lower-case hex of the package bytes
    int64_t Size = 0;
    std::shared_ptr<const extension::Manifest> Manifest;
    std::string Raw;          // manifest.json
    std::string Wasm;         // plugin.wasm
    std::vector<File> Files;  // the files under ui/, by path in byte order; contents are not kept
};

// Reads a package from its bytes. Throws ValidationError with
// the problems found; a package that comes back is complete, its manifest set.
// A package the shop stored is read with Reading::Stored.
// Keeps no state: any number of threads may call it at once.
Package ParsePackage(std::string_view bytes, Limits limits = {}, Reading kind = Reading::New);

// "16 MiB", "256 KiB" or "1000 bytes": the unit that writes `size` whole.
std::string formatBytes(int64_t size);

// Where the runtime gets the packages of installed extensions.
class Source {
public:
    virtual ~Source() = default;
    // The stored package of the extension, read by ParsePackage with default
    // limits as a stored one.
    virtual extension::Package Package(const base::Context& ctx, std::string_view extensionId) = 0;
    // The recorded Sha256 of that package, without reading it.
    virtual std::string PackageHash(const base::Context& ctx, std::string_view extensionId) = 0;
};

// A deeper check of a parsed package (the runtime compiles its module);
// throws ValidationError when the module does not fit, another error when the
// check itself could not be made: ErrCheckBusy (wrapped) when the runtime had
// no room for it in time, and the same check may be made again.
inline constexpr base::Sentinel ErrCheckBusy{"extension: sin lugar para revisar el paquete"};

// ErrCheckBusy with what kept the check from being made: `Reason` names what
// it waited for or what took too long, and for how long.
class CheckBusyError : public base::Error {
public:
    explicit CheckBusyError(std::string reason);
    std::string Reason;
};

class Checker {
public:
    virtual ~Checker() = default;
    virtual void Check(const base::Context& ctx, const extension::Package& package) = 0;
};

}  // namespace qv::extension
