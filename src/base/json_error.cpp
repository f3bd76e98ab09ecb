/*
 * Builds the errors of the JSON layer and renders the path to the value at fault. The static
 * makers compose a message, construct the Error with its kind and offset, then fill in the details
 * that callers can query. FormatPath serves TypeMismatch and AtPath, which put the path in the
 * message in bracket form, while the steps themselves are stored too, so other styles can be
 * rendered later.
 */
#include "base/json_error.hpp"

#include <utility>

#include "base/text.hpp"

namespace qv::base::json {

// For the steps lines, 0, qty this gives lines[0].qty as Brackets, lines.0.qty as Dots and
// lines.qty as Keys. An empty path gives an empty text.
std::string FormatPath(const std::vector<PathStep>& path, PathStyle style) {
    std::string out;
    for (const PathStep& step : path) {
        if (step.isIndex) {
            if (style == PathStyle::Keys) continue;
            if (style == PathStyle::Brackets) {
                out += '[';
                out += std::to_string(step.index);
                out += ']';
                continue;
            }
            if (!out.empty()) out += '.';
            out += std::to_string(step.index);
            continue;
        }
        if (!out.empty()) out += '.';
        if (style != PathStyle::Dots) {
            out += step.key;
            continue;
        }
        // One pass over the original characters, so the ~ that an escape adds is not escaped
        // again.
        for (char c : step.key) {
            if (c == '~') {
                out += "~0";
            } else if (c == '/') {
                out += "~1";
            } else {
                out += c;
            }
        }
    }
    return out;
}

Error::Error(ErrorKind kind, std::string text, size_t offset)
    : base::Error(std::move(text)), kind_(kind), offset_(offset) {}

Error Error::TypeMismatch(std::vector<PathStep> path, std::string_view expected, std::string_view got,
                          std::string_view record, size_t offset) {
    std::string where = FormatPath(path, PathStyle::Brackets);
    std::string text = "json: cannot read " + std::string(got);
    if (!where.empty()) text += " into field " + where;
    // A record name, when given, replaces the general word: an array for byKey.k reads "of type
    // Line", not "of type object".
    text += " of type " + std::string(record.empty() ? expected : record);
    Error e(ErrorKind::Type, std::move(text), offset);
    e.path_ = std::move(path);
    e.expected_ = expected;
    e.record_ = record;
    e.got_ = got;
    return e;
}

Error Error::Unknown(std::vector<PathStep> path, std::string key, std::string knownKey, size_t offset) {
    // The message is finished before key and knownKey are moved into the error; after that they
    // must not be read.
    std::string text = "json: unknown field " + Quote(key);
    if (!knownKey.empty()) text += " (declared as " + Quote(knownKey) + ")";
    Error e(ErrorKind::UnknownKey, std::move(text), offset);
    e.path_ = std::move(path);
    e.key_ = std::move(key);
    e.knownKey_ = std::move(knownKey);
    return e;
}

Error Error::AtPath(ErrorKind kind, std::vector<PathStep> path, std::string key, size_t offset) {
    std::string where = FormatPath(path, PathStyle::Brackets);
    std::string text;
    switch (kind) {
        case ErrorKind::DuplicateKey:
            text = "json: duplicate key " + Quote(key);
            break;
        case ErrorKind::NullRefused:
            text = "json: null not allowed";
            break;
        case ErrorKind::KeyTooLong:
            text = "json: key too long";
            break;
        default:
            text = "json: invalid value";
            break;
    }
    // An error at the root has no path and gets no suffix; otherwise the text ends as in "json:
    // null not allowed at categories[1]".
    if (!where.empty()) text += " at " + where;
    Error e(kind, std::move(text), offset);
    e.path_ = std::move(path);
    e.key_ = std::move(key);
    return e;
}

}  // namespace qv::base::json
