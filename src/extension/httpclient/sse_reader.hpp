#pragma once

// Reads the body of one server-sent-event response as messages, keeping at
// most one line and one message's data in memory whatever the server sends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/errors.hpp"

namespace qv::extension::httpclient {

// A byte a header value may not hold (a control character other than tab):
// an event id with one could never be sent back.
bool RefusedInHeader(unsigned char c);

// The body of an answer, read in pieces.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to n bytes into out; 0 at the end of the body; throws when it breaks.
    virtual size_t Read(char* out, size_t n) = 0;
};

// The body ended.
inline constexpr base::Sentinel ErrEndOfBody{"el cuerpo de la respuesta terminó"};
// A message was over the size limits; the reader goes on with the next one.
inline constexpr base::Sentinel ErrMessageTooLarge{"mensaje de eventos demasiado grande"};

struct SSEMessage {
    std::string Event;
    std::string Data;
    // This message's own id field, "" without one.
    std::string ID;
    // The reader's last event id after this message.
    std::string LastEventID;
};

class SSEReader {
public:
    SSEReader(ByteSource& source, int64_t maxMessageBytes, std::string lastEventID);

    // The next message; throws the source's error, ErrEndOfBody, or
    // ErrMessageTooLarge (after which the next call reads on).
    SSEMessage Next();

    const std::string& LastEventID() const { return lastID_; }
    // The reconnection time the server sent, if any.
    std::optional<std::chrono::milliseconds> Retry() const { return retry_; }

private:
    struct Line {
        std::string text;
        bool tooLong = false;
        bool comment = false;
    };
    unsigned char byte();
    Line line();

    ByteSource& source_;
    size_t limit_;
    char buf_[4096];
    size_t pos_ = 0;
    size_t len_ = 0;
    bool checkedBOM_ = false;
    bool lastCR_ = false;
    std::string lastID_;
    std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace qv::extension::httpclient
