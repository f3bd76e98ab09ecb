#pragma once

// The tokenizer: a pull reader of JSON tokens over bytes held in memory.
// Strings may hold invalid UTF-8 and unpaired surrogate escapes (both read as
// U+FFFD when unescaped); numbers are kept as their exact text; the nesting of
// containers is tracked on a heap stack bounded by the options, so no input can
// exhaust the call stack. Inputs of 4 GiB or more are refused.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json_error.hpp"

namespace qv::base::json {

inline constexpr size_t kDefaultMaxDepth = 1000;

enum class TokenKind : uint8_t {
    End,
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    Key,
    String,
    Number,
    True,
    False,
    Null
};

// Flags of a string or key token.
inline constexpr uint8_t kHasEscape = 1;    // holds a backslash escape
inline constexpr uint8_t kHasHighByte = 2;  // holds a byte of 0x80 or above
// Flags of a number token.
inline constexpr uint8_t kFraction = 1;
inline constexpr uint8_t kExponent = 2;
inline constexpr uint8_t kNegative = 4;

struct Token {
    uint32_t offset = 0;  // where the token starts (a string's opening quote)
    uint32_t length = 0;  // bytes of its text (a string's bytes between the quotes); from a
                          // Reader, an opening token's count of members or elements
    TokenKind kind = TokenKind::End;
    uint8_t flags = 0;
};

// A token built in registers: GCC 12 otherwise returns one through the
// stack with narrow stores read back wide, which stalls every return.
inline Token MakeToken(uint32_t offset, uint32_t length, TokenKind kind, uint8_t flags = 0) {
    Token t;
    if constexpr (std::endian::native == std::endian::little) {
        static_assert(sizeof(Token) == 12 && offsetof(Token, length) == 4 && offsetof(Token, kind) == 8 &&
                      offsetof(Token, flags) == 9);
        const uint64_t low = offset | (uint64_t{length} << 32);
        const uint32_t high = static_cast<uint32_t>(kind) | (uint32_t{flags} << 8);
        std::memcpy(static_cast<void*>(&t), &low, sizeof low);
        std::memcpy(static_cast<char*>(static_cast<void*>(&t)) + 8, &high, sizeof high);
    } else {
        t = Token{offset, length, kind, flags};
    }
    return t;
}

enum class BomRule : uint8_t {
    Invalid,  // an ordinary invalid character
    Refuse,   // ErrorKind::Bom
    Skip,     // ignored
};

struct TokenizerOptions {
    size_t maxDepth = kDefaultMaxDepth;  // open containers allowed at once
    BomRule bom = BomRule::Invalid;
    bool stream =
        false;  // several top-level values in a row; otherwise anything after the first is TrailingData
};

class Tokenizer {
public:
    explicit Tokenizer(std::string_view input, const TokenizerOptions& options = {});

    // The next token; End once the input is used up after a complete value.
    // Throws Error (Empty, Syntax, TooDeep, Bom, TrailingData).
    Token Next();

    // Containers open now.
    size_t Depth() const { return stack_.size(); }
    // Whether a complete top-level value has been read and nothing is open.
    bool ValueDone() const { return state_ == State::Done; }
    // Offset of the first byte that is not white space from the current position (size of the input if none).
    size_t SkipSpace();

    std::string_view Input() const { return in_; }
    // The raw text of a token: a string's bytes between the quotes, a number's digits.
    std::string_view Text(const Token& t) const { return Slice(in_, t); }
    static std::string_view Slice(std::string_view input, const Token& t) {
        return input.substr(t.kind == TokenKind::Key || t.kind == TokenKind::String ? t.offset + 1 : t.offset,
                            t.length);
    }

private:
    enum class State : uint8_t { Value, ValueOrEndArray, KeyOrEndObject, Key, Colon, AfterValue, Done };

    Token ReadValue(State& next);
    Token ReadString(TokenKind kind);
    Token ReadNumber();
    Token ReadLiteral(std::string_view word, TokenKind kind);
    Token Open(TokenKind kind);
    [[noreturn]] void Fail(std::string_view context) const;
    [[noreturn]] void FailEnd() const;

    std::string_view in_;
    size_t pos_ = 0;
    TokenizerOptions opts_;
    std::string stack_;  // 'o' or 'a' per open container
    State state_ = State::Value;
};

// The unescaped form of a string token's raw text (invalid UTF-8 bytes and
// unpaired surrogate escapes become U+FFFD), appended to `out`.
void AppendUnescaped(std::string& out, std::string_view raw, uint8_t flags);
std::string Unescape(std::string_view raw, uint8_t flags);
// Whether raw string text is its own unescaped form.
bool IsPlain(std::string_view raw, uint8_t flags);

// Syntax check of one JSON value with nothing after it.
bool Valid(std::string_view input);

// The value with insignificant white space removed; tokens are kept byte for
// byte. With escapeHtml, <, >, &, U+2028 and U+2029 inside strings are written
// as \u003c, \u003e, \u0026, \u2028, \u2029, as the writer does.
// Throws Error for input that is not exactly one JSON value.
std::string Compact(std::string_view input, bool escapeHtml = false);

namespace detail {
// A byte as the failure texts quote it: 'x', '\n', 'ï'.
std::string QuoteByte(unsigned char c);

// Writes tokens back as compact JSON, putting the separators between them.
class CompactEmitter {
public:
    CompactEmitter(std::string& out, std::string_view input, bool escapeHtml)
        : out_(out), in_(input), escapeHtml_(escapeHtml) {}
    void Emit(const Token& t);

private:
    std::string& out_;
    std::string_view in_;
    bool escapeHtml_;
    TokenKind prev_ = TokenKind::End;
};
}  // namespace detail

}  // namespace qv::base::json
