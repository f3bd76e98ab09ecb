#pragma once

// Path comparisons of the installer, after lexical cleaning ("." and ".."
// folded, repeated and trailing separators removed). On Windows letter case
// is ignored and both "\" and "/" separate; elsewhere paths compare exactly.
// The Windows forms are available everywhere, for the texts written for
// Windows.

#include <optional>
#include <string>
#include <string_view>

namespace qv::installer {

// Whether `path` is `folder` or lies below it.
bool IsInside(std::string_view path, std::string_view folder);
// Whether the two paths name the same file.
bool SamePath(std::string_view a, std::string_view b);

// Whether `exe` is a throw-away development build: it lies inside the
// temporary folder `tempDir` and some element of its path below that folder
// (its file name included), in lower case, begins with the prefix the
// development build gives its temporary build folders.
bool IsTemporaryBuild(std::string_view exe, std::string_view tempDir);

// That prefix (a build setting).
std::string_view TemporaryBuildPrefix();

namespace windows {
std::string Clean(std::string_view path);
bool IsInside(std::string_view path, std::string_view folder);
bool SamePath(std::string_view a, std::string_view b);
// The part of `path` below `folder` ("" for the folder itself), when inside;
// in lower case.
std::optional<std::string> RelativeInside(std::string_view path, std::string_view folder);
}  // namespace windows

namespace posix {
std::string Clean(std::string_view path);
bool IsInside(std::string_view path, std::string_view folder);
bool SamePath(std::string_view a, std::string_view b);
std::optional<std::string> RelativeInside(std::string_view path, std::string_view folder);
}  // namespace posix

}  // namespace qv::installer
