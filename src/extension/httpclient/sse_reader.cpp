/*
 * Turns the bytes of a response body into server-sent-event messages. Next() takes lines from
 * line(), which takes single bytes from byte(), which refills a fixed buffer from the ByteSource.
 * The end of the body is an exception thrown through all three, so an unfinished line or message
 * is dropped. One size check bounds a line, another the joined data of a message. An oversized
 * message is read through to its blank line before it is reported, so the next call starts on a
 * fresh one.
 */
#include "extension/httpclient/sse_reader.hpp"

#include <string_view>
#include <utility>

#include "base/text.hpp"

namespace qv::extension::httpclient {

namespace {

// Room in a line beyond the data limit, so that the field name, colon and space do not eat into a
// full-sized value.
constexpr size_t kLineSlack = 1024;
// This many milliseconds, turned into nanoseconds, still fits in int64_t.
constexpr int64_t kMaxRetryMs = 9223372036854;

}  // namespace

bool RefusedInHeader(unsigned char c) {
    return (c < 32 && c != '\t') || c == 127;
}

SSEReader::SSEReader(ByteSource& source, int64_t maxMessageBytes, std::string lastEventID)
    : source_(source),
      limit_(static_cast<size_t>(maxMessageBytes > 0 ? maxMessageBytes : 65536)),
      lastID_(std::move(lastEventID)) {}

unsigned char SSEReader::byte() {
    if (pos_ == len_) {
        len_ = source_.Read(buf_, sizeof buf_);
        pos_ = 0;
        if (len_ == 0) throw base::Error(ErrEndOfBody);
    }
    return static_cast<unsigned char>(buf_[pos_++]);
}

SSEReader::Line SSEReader::line() {
    Line out;
    size_t keep = limit_ + kLineSlack;
    bool first = true;
    for (;;) {
        unsigned char c = byte();
        if (!checkedBOM_) {
            checkedBOM_ = true;
            // The mark may arrive split over reads: look at it byte by byte.
            static constexpr unsigned char kBOM[3] = {0xEF, 0xBB, 0xBF};
            std::string seen;
            size_t i = 0;
            while (i < 3 && c == kBOM[i]) {
                seen += static_cast<char>(c);
                ++i;
                c = byte();
            }
            if (i < 3 && !seen.empty()) {
                // Not a mark: its bytes start the line.
                out.text = seen;
                first = false;
            }
        }
        // The CR has already ended its line, so the LF of a CRLF pair is swallowed here. Returning
        // at the CR avoids waiting for a byte that may come late.
        if (c == '\n' && lastCR_) {
            lastCR_ = false;
            continue;
        }
        lastCR_ = c == '\r';
        if (c == '\r' || c == '\n') return out;
        if (first) {
            out.comment = c == ':';
            first = false;
        }
        if (out.comment) continue;
        if (out.text.size() < keep) {
            out.text += static_cast<char>(c);
        } else {
            out.tooLong = true;
        }
    }
}

SSEMessage SSEReader::Next() {
    std::string event;
    std::string id;
    std::string data;
    bool hasData = false;
    bool tooLarge = false;
    for (;;) {
        Line l = line();
        if (l.comment) continue;
        if (l.tooLong) {
            tooLarge = true;
            continue;
        }
        if (l.text.empty()) {
            if (tooLarge) throw base::Error(ErrMessageTooLarge);
            // Tests hasData rather than data.empty(): a bare data field still makes a message,
            // with empty Data.
            if (hasData) return {event.empty() ? "message" : event, std::move(data), id, lastID_};
            event.clear();
            id.clear();
            continue;
        }
        std::string_view text = l.text;
        size_t colon = text.find(':');
        std::string_view name = text.substr(0, colon);
        std::string_view raw;
        if (colon != std::string_view::npos) {
            raw = text.substr(colon + 1);
            if (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
        }
        // Done before the size check, since replacement can lengthen the text: a lone 0xFF becomes
        // three bytes.
        std::string value = base::ToValidUTF8PerRun(raw);
        if (name == "data") {
            if (data.size() + (hasData ? 1 : 0) + value.size() > limit_) {
                tooLarge = true;
            } else {
                if (hasData) data += '\n';
                data += value;
            }
            hasData = true;
        } else if (name == "event") {
            event = value;
        } else if (name == "id") {
            bool sendable = true;
            // A refused id leaves the earlier one in force; an empty id passes and clears it.
            for (unsigned char c : value) sendable = sendable && !RefusedInHeader(c);
            if (sendable) {
                lastID_ = value;
                id = value;
            }
        } else if (name == "retry") {
            // Nineteen digits stay below 2^64, so stoull cannot throw; 9223372036854775807 passes
            // and is then cut to kMaxRetryMs.
            bool digits = !value.empty() && value.size() <= 19;
            for (char c : value) digits = digits && c >= '0' && c <= '9';
            if (digits) {
                unsigned long long n = std::stoull(value);
                if (n <= static_cast<unsigned long long>(INT64_MAX)) {
                    retry_ =
                        std::chrono::milliseconds(std::min<int64_t>(static_cast<int64_t>(n), kMaxRetryMs));
                }
            }
        }
    }
}

}  // namespace qv::extension::httpclient
