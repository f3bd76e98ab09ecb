#pragma once

// The JSON form of a point in time where a record mirrors an outside service:
// RFC 3339 text with the offset it was given in and the fraction of a second
// trimmed of trailing zeros ("2024-05-01T12:00:00.5-06:00", "...Z" for UTC).

#include <string>

#include "base/json.hpp"
#include "base/timeutil.hpp"

namespace qv::base::json {

template <>
struct Codec<base::ZonedTime> {
    static void Write(Writer& w, const base::ZonedTime& t) { w.String(base::FormatRFC3339Nano(t)); }
    static void Read(Reader& r, base::ZonedTime& t, const PathNode* path) {
        const Token& tok = r.Peek();
        std::optional<base::ZonedTime> parsed;
        if (tok.kind == TokenKind::String) {
            std::string text;
            r.ReadString(tok, text);
            parsed = base::ParseRFC3339(text);
        }
        if (!parsed) r.FailType(tok, "time", path);
        r.Take();
        t = *parsed;
    }
};

}  // namespace qv::base::json
