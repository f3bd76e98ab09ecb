#pragma once

// Semantic Versioning 2.0.0: the one parser and the one comparison of every
// version text of the extension system (manifest versions, requirement bounds,
// export and import versions). Failures are base::Error with Spanish texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::extension {

inline constexpr size_t kMaxVersionBytes = 64;

struct ParsedVersion {
    uint64_t Major = 0;
    uint64_t Minor = 0;
    uint64_t Patch = 0;
    // Prerelease identifiers; empty when there is none.
    std::vector<std::string> Pre;
    // Build metadata, never compared.
    std::string Build;

    bool operator==(const ParsedVersion&) const = default;
};

// Throws base::Error; the errors about the prerelease and build parts wrap
// the identifier's own error as their cause.
ParsedVersion ParseVersion(std::string_view text);

// Whether `text` parses, without building an error.
bool ValidVersion(std::string_view text);

// -1, 0 or 1 by precedence.
int Compare(const ParsedVersion& a, const ParsedVersion& b);

// Parses both and compares them; a text that does not parse throws
// "versión %q: %w" with the parse error as its cause.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace qv::extension
