// The manifest reader on any bytes: it never throws anything but
// ValidationError, keeps at most fifty issues, and an accepted manifest
// written back reads again to the same manifest.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "extension/manifest.hpp"
#include "support.hpp"

using qv::fuzz::require;
namespace ext = qv::extension;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const ext::ManifestReading reading = ext::parseManifest(in);
    require(reading.Issues.Size() <= ext::kMaxIssues);
    try {
        const ext::Manifest m = ext::ParseManifest(in);
        require(reading.Issues.Empty());
        require(ext::ParseManifest(qv::base::json::Marshal(m)) == m);
        static_cast<void>(m.HostCalls());
        static_cast<void>(m.UI.Views());
    } catch (const ext::ValidationError& e) {
        require(!e.Issues().empty() && e.Issues() == reading.Issues.Items());
    }
    return 0;
}
