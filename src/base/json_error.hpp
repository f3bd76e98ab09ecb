#pragma once

// The one failure type of the JSON layer. It says what failed and where, in
// data a caller can switch on; callers word their own messages from it. Its
// text (what()) is a short English description for logs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace qv::base::json {

enum class ErrorKind : uint8_t {
    Empty,          // the input is empty or only white space
    Syntax,         // not JSON (also a value cut short)
    TooDeep,        // containers nested deeper than the limit
    TooManyTokens,  // more tokens than the options allow
    Bom,            // a byte-order mark where the options refuse it
    KeyTooLong,     // a key longer than the limit; Path() is the object's path
    DuplicateKey,   // a key given twice in one object where the options refuse it
    NullRefused,    // a null where the options refuse it
    UnknownKey,     // a key the record does not have (KnownKey() set when only its case differs)
    Type,           // a value of the wrong JSON type, or a number the target cannot hold
    TrailingData,   // something other than white space after the value
    Unsupported,    // writing: a value JSON cannot express (NaN, infinity, a malformed exact number)
};

// One step of a path: an object key or an array index.
struct PathStep {
    std::string key;
    size_t index = 0;
    bool isIndex = false;

    bool operator==(const PathStep&) const = default;
};

enum class PathStyle : uint8_t {
    Brackets,  // items[2].name
    Dots,      // items.2.name: the steps of a JSON pointer, "~" and "/" in keys written "~0" and "~1"
    Keys,      // items.name (indices left out)
};

std::string FormatPath(const std::vector<PathStep>& path, PathStyle style = PathStyle::Brackets);

class Error : public base::Error {
public:
    Error(ErrorKind kind, std::string text, size_t offset);

    ErrorKind Kind() const noexcept { return kind_; }
    // Byte offset in the input where the failure was found.
    size_t Offset() const noexcept { return offset_; }
    // Where the offending value lies; empty for the whole document.
    const std::vector<PathStep>& Path() const noexcept { return path_; }
    std::string PathText(PathStyle style = PathStyle::Brackets) const { return FormatPath(path_, style); }
    // UnknownKey, DuplicateKey, KeyTooLong: the key as received (unescaped).
    const std::string& Key() const noexcept { return key_; }
    // UnknownKey: the declared key that differs only in letter case, when there is one.
    const std::string& KnownKey() const noexcept { return knownKey_; }
    // Type: the short name of the type wanted: "string", "bool", "int64", "int", "float64",
    // "number", "object", "array" (or what a custom codec names).
    const std::string& Expected() const noexcept { return expected_; }
    // Type: the declared name of the record wanted, when the target is a record.
    const std::string& Record() const noexcept { return record_; }
    // Type: what was found: "string", "number", "bool", "null", "object" or "array".
    const std::string& Got() const noexcept { return got_; }

    // Builders used by the layer.
    static Error TypeMismatch(std::vector<PathStep> path, std::string_view expected, std::string_view got,
                              std::string_view record, size_t offset);
    static Error Unknown(std::vector<PathStep> path, std::string key, std::string knownKey, size_t offset);
    static Error AtPath(ErrorKind kind, std::vector<PathStep> path, std::string key, size_t offset);

private:
    ErrorKind kind_;
    size_t offset_;
    std::vector<PathStep> path_;
    std::string key_;
    std::string knownKey_;
    std::string expected_;
    std::string record_;
    std::string got_;
};

}  // namespace qv::base::json
