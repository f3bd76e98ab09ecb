/*
 * Turns JSON text into tokens with a small state machine, and turns tokens back into unescaped or
 * compact text. Next skips white space, lets state_ and stack_ decide what may follow, and leaves
 * pos_ just past what it consumed. A token holds positions and flags, not decoded text: strings
 * have their escapes checked here, while bad UTF-8 is only flagged as high bytes and dealt with in
 * IsPlain and AppendUnescaped. Those two rely on the flags coming from the token of the same text.
 */
#include "base/json_token.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "base/text.hpp"

namespace qv::base::json {

namespace {

// String bytes: 0 ends the fast scan (quote, backslash, control), 1 plain ASCII, 2 a high byte.
constexpr std::array<uint8_t, 256> kStringClass = [] {
    // Entries start at 0, so control bytes stop the scan without being listed. 0x7F counts as
    // plain, because JSON forbids only the controls below 0x20.
    std::array<uint8_t, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    // Must follow the loop above, which marked the quote and the backslash as plain.
    t['"'] = 0;
    t['\\'] = 0;
    return t;
}();

// Eight bytes as one word, the first one lowest: the scans below find the
// first byte of a kind as the lowest marked byte.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// memcpy allows any alignment. The caller must make sure that eight bytes can be read at p.
uint64_t Load8(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The high bit of each zero byte of `v` is set. Bytes above the lowest zero
// byte may be marked wrongly (by the borrow), never the bytes below it.
uint64_t ZeroBytes(uint64_t v) {
    // A zero byte minus 1 becomes 0xFF, and ~v keeps bytes of 0x80 and above from being marked.
    // With low bytes 00 01 the borrow turns the 01 into FF as well, so it is marked wrongly; only
    // the lowest mark can be relied on.
    return (v - kOnes) & ~v & kHighBits;
}

// The same for bytes below 0x20 (control characters).
uint64_t BytesBelow20(uint64_t v) {
    // 0x1F - 0x20 wraps to 0xFF and is marked, 0x20 - 0x20 gives 0 and is not.
    return (v - kOnes * 0x20) & ~v & kHighBits;
}

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for a byte that is not a hex digit, which ReadString tests for.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four digits must already be checked, as a -1 from HexValue would go into the sum unnoticed.
// "00e9" gives 233.
char32_t Hex4(std::string_view s, size_t pos) {
    char32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v * 16 + static_cast<char32_t>(HexValue(s[pos + i]));
    return v;
}

}  // namespace

// Shows one byte in single quotes for messages. The byte is taken as a code point, so 0xC3 stands
// for U+00C3 even when it begins a longer character. The two quote marks are handled apart because
// inside single quotes it is the apostrophe that needs the backslash.
std::string detail::QuoteByte(unsigned char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string rune;
    AppendRune(rune, c);
    std::string q = Quote(rune);
    q.front() = '\'';
    q.back() = '\'';
    return q;
}

namespace {

// Works on the raw text between the quotes, so escapes already there are copied as they are and
// the string's value does not change. start marks the first byte not yet copied; unchanged runs
// are appended whole.
void AppendHtmlEscaped(std::string& out, std::string_view raw) {
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        const char* esc = nullptr;
        size_t skip = 1;
        if (c == '<') {
            esc = "\\u003c";
        } else if (c == '>') {
            esc = "\\u003e";
        } else if (c == '&') {
            esc = "\\u0026";
        } else if (c == 0xE2 && i + 2 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(raw[i + 2]) & 0xFE) == 0xA8) {
            // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9; masking the lowest bit above
            // matches both, and this picks between them.
            esc = static_cast<unsigned char>(raw[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            skip = 3;
        }
        if (esc == nullptr) continue;
        out.append(raw, start, i - start);
        out.append(esc, 6);
        // The loop adds one more, so i ends on the last byte replaced and start on the byte after
        // it.
        i += skip - 1;
        start = i + 1;
    }
    out.append(raw, start, raw.size() - start);
}

}  // namespace

Tokenizer::Tokenizer(std::string_view input, const TokenizerOptions& options) : in_(input), opts_(options) {
    // Done is the state in which the input may end, so a blank stream gives End and not the Empty
    // failure.
    if (opts_.stream) state_ = State::Done;
}

// Returns the offset of the next byte that is not white space, or the input's size. Reader uses
// this to find trailing data.
size_t Tokenizer::SkipSpace() {
    while (pos_ < in_.size()) {
        char c = in_[pos_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
        ++pos_;
    }
    return pos_;
}

// Reads the byte at pos_, so pos_ must be inside the input and already at the offending byte;
// running out of input goes through FailEnd.
void Tokenizer::Fail(std::string_view context) const {
    throw Error(ErrorKind::Syntax,
                "invalid character " + detail::QuoteByte(static_cast<unsigned char>(in_[pos_])) + " " +
                    std::string(context),
                pos_);
}

void Tokenizer::FailEnd() const {
    throw Error(ErrorKind::Syntax, "unexpected end of JSON input", in_.size());
}

Token Tokenizer::Next() {
    if (pos_ == 0) {
        // Token offsets have 32 bits, so larger inputs are refused before anything is cut down to
        // fit.
        if (in_.size() >= std::numeric_limits<uint32_t>::max()) {
            throw Error(ErrorKind::Syntax, "JSON input too large", 0);
        }
        if (in_.size() >= 3 && in_.substr(0, 3) == "\xEF\xBB\xBF") {
            if (opts_.bom == BomRule::Refuse) throw Error(ErrorKind::Bom, "byte-order mark not allowed", 0);
            // Under the remaining rule the mark stays in place, and ReadValue refuses its first
            // byte as a syntax error at offset 0.
            if (opts_.bom == BomRule::Skip) pos_ = 3;
        }
    }
    // Colons and commas give no token of their own; they change the state and go round again.
    for (;;) {
        SkipSpace();
        bool atEnd = pos_ >= in_.size();
        switch (state_) {
            case State::Done:
                if (atEnd) return MakeToken(static_cast<uint32_t>(pos_), 0, TokenKind::End, 0);
                if (!opts_.stream) {
                    throw Error(ErrorKind::TrailingData,
                                "invalid character " +
                                    detail::QuoteByte(static_cast<unsigned char>(in_[pos_])) +
                                    " after top-level value",
                                pos_);
                }
                // Values in a stream need no separator: [1][2] reads as two arrays.
                state_ = State::Value;
                return ReadValue(state_);
            case State::Value:
                if (atEnd) {
                    // With no container open nothing has been read yet, so the input is Empty.
                    // Inside one, as in [1, the value was cut short and it is a Syntax failure.
                    if (stack_.empty())
                        throw Error(ErrorKind::Empty, "unexpected end of JSON input", in_.size());
                    FailEnd();
                }
                return ReadValue(state_);
            case State::ValueOrEndArray:
                if (atEnd) FailEnd();
                // Accepted only right after the opening bracket. A comma leads to State::Value,
                // where ] is refused, so [1,] is an error.
                if (in_[pos_] == ']') {
                    stack_.pop_back();
                    state_ = stack_.empty() ? State::Done : State::AfterValue;
                    return MakeToken(static_cast<uint32_t>(pos_++), 1, TokenKind::EndArray, 0);
                }
                return ReadValue(state_);
            case State::KeyOrEndObject:
            case State::Key:
                if (atEnd) FailEnd();
                // After a comma the state is Key, so the closing brace in {"a":1,} fails as a
                // missing key.
                if (in_[pos_] == '}' && state_ == State::KeyOrEndObject) {
                    stack_.pop_back();
                    state_ = stack_.empty() ? State::Done : State::AfterValue;
                    return MakeToken(static_cast<uint32_t>(pos_++), 1, TokenKind::EndObject, 0);
                }
                if (in_[pos_] != '"') Fail("looking for beginning of object key string");
                state_ = State::Colon;
                return ReadString(TokenKind::Key);
            case State::Colon:
                if (atEnd) FailEnd();
                if (in_[pos_] != ':') Fail("after object key");
                ++pos_;
                state_ = State::Value;
                continue;
            case State::AfterValue: {
                if (atEnd) FailEnd();
                char c = in_[pos_];
                // stack_ cannot be empty here, as AfterValue is set only while a container is
                // open.
                bool object = stack_.back() == 'o';
                if (c == ',') {
                    ++pos_;
                    state_ = object ? State::Key : State::Value;
                    continue;
                }
                if (c == (object ? '}' : ']')) {
                    stack_.pop_back();
                    state_ = stack_.empty() ? State::Done : State::AfterValue;
                    return MakeToken(static_cast<uint32_t>(pos_++), 1,
                                     object ? TokenKind::EndObject : TokenKind::EndArray, 0);
                }
                Fail(object ? "after object key:value pair" : "after array element");
            }
        }
    }
}

// next refers to the caller's state_. A container sets what may follow its opening bracket and
// returns early; a scalar goes on to the line that picks Done or AfterValue.
Token Tokenizer::ReadValue(State& next) {
    unsigned char c = static_cast<unsigned char>(in_[pos_]);
    Token t;
    switch (c) {
        case '{':
            t = Open(TokenKind::BeginObject);
            next = State::KeyOrEndObject;
            return t;
        case '[':
            t = Open(TokenKind::BeginArray);
            next = State::ValueOrEndArray;
            return t;
        case '"':
            t = ReadString(TokenKind::String);
            break;
        case 't':
            t = ReadLiteral("true", TokenKind::True);
            break;
        case 'f':
            t = ReadLiteral("false", TokenKind::False);
            break;
        case 'n':
            t = ReadLiteral("null", TokenKind::Null);
            break;
        default:
            if (c != '-' && !IsDigit(c)) Fail("looking for beginning of value");
            t = ReadNumber();
            break;
    }
    next = stack_.empty() ? State::Done : State::AfterValue;
    return t;
}

Token Tokenizer::Open(TokenKind kind) {
    // Checked before the push: with a limit of 2, [[1]] passes and the third bracket of [[[ fails
    // at offset 2. A limit of 0 refuses every container.
    if (stack_.size() >= opts_.maxDepth) {
        throw Error(ErrorKind::TooDeep, "exceeded max depth", pos_);
    }
    stack_.push_back(kind == TokenKind::BeginObject ? 'o' : 'a');
    return MakeToken(static_cast<uint32_t>(pos_++), 1, kind, 0);
}

// Measures and checks a string without decoding it. The offset is that of the opening quote but
// the length leaves out both quotes: "ab" at 0 gives offset 0, length 2, and pos_ moves to 4.
Token Tokenizer::ReadString(TokenKind kind) {
    const size_t start = pos_;
    const unsigned char* const data = reinterpret_cast<const unsigned char*>(in_.data());
    const size_t n = in_.size();
    size_t p = pos_ + 1;
    uint8_t classes = 0;
    uint8_t flags = 0;
    uint64_t high = 0;
    for (;;) {
        // Eight bytes at a time while none of them ends the plain run.
        while (p + 8 <= n) {
            uint64_t v = Load8(data + p);
            // XOR with a repeated character turns each matching byte into zero, which ZeroBytes
            // then marks.
            uint64_t stop = ZeroBytes(v ^ (kOnes * '"')) | ZeroBytes(v ^ (kOnes * '\\')) | BytesBelow20(v);
            if (stop != 0) {
                // Only the bytes before the first stop count.
                high |= v & kHighBits & ((stop & -stop) - 1);
                p += static_cast<size_t>(std::countr_zero(stop)) / 8;
                break;
            }
            high |= v & kHighBits;
            p += 8;
        }
        uint8_t cls;
        // Handles the last bytes, when fewer than eight remain. After a stop found above it ends
        // at once, since that byte has class 0.
        while (p < n && (cls = kStringClass[data[p]]) != 0) {
            classes |= cls;
            ++p;
        }
        if (p >= n) FailEnd();
        unsigned char c = data[p];
        if (c == '"') break;
        if (c == '\\') {
            flags |= kHasEscape;
            if (++p >= n) FailEnd();
            switch (data[p]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    ++p;
                    break;
                case 'u':
                    ++p;
                    // Only the digits are checked. Half of a surrogate pair passes here and
                    // becomes U+FFFD in AppendUnescaped.
                    for (int i = 0; i < 4; ++i, ++p) {
                        if (p >= n) FailEnd();
                        if (HexValue(data[p]) < 0) {
                            pos_ = p;
                            Fail("in \\u hexadecimal character escape");
                        }
                    }
                    break;
                default:
                    pos_ = p;
                    Fail("in string escape code");
            }
            continue;
        }
        // What is left is a raw control character, which JSON allows in strings only as an escape.
        pos_ = p;
        Fail("in string literal");
    }
    // The table loop and the word loop each keep their own record of high bytes, so both must be
    // asked.
    if ((classes & 2) != 0 || high != 0) flags |= kHasHighByte;
    pos_ = p + 1;
    return MakeToken(static_cast<uint32_t>(start), static_cast<uint32_t>(p - start - 1), kind, flags);
}

// Checks the grammar and notes sign, fraction and exponent in the flags, but converts nothing.
// Range is left to whoever reads the text: 1e400 passes.
Token Tokenizer::ReadNumber() {
    const size_t start = pos_;
    const size_t n = in_.size();
    auto at = [&](size_t i) { return static_cast<unsigned char>(in_[i]); };
    size_t p = pos_;
    uint8_t flags = 0;
    auto failAt = [&](size_t i, std::string_view context) {
        // The same missing digit is reported as cut-short input at the end, and as an invalid
        // character elsewhere.
        if (i >= n) FailEnd();
        pos_ = i;
        Fail(context);
    };
    if (at(p) == '-') {
        flags |= kNegative;
        ++p;
    }
    if (p < n && at(p) == '0') {
        // A leading zero ends the integer part. In [01] the token is 0, and the 1 is then refused
        // as a character after an array element.
        ++p;
    } else if (p < n && IsDigit(at(p))) {
        while (p < n && IsDigit(at(p))) ++p;
    } else {
        failAt(p, "in numeric literal");
    }
    if (p < n && at(p) == '.') {
        flags |= kFraction;
        ++p;
        if (p >= n || !IsDigit(at(p))) failAt(p, "after decimal point in numeric literal");
        while (p < n && IsDigit(at(p))) ++p;
    }
    if (p < n && (at(p) == 'e' || at(p) == 'E')) {
        flags |= kExponent;
        ++p;
        if (p < n && (at(p) == '+' || at(p) == '-')) ++p;
        if (p >= n || !IsDigit(at(p))) failAt(p, "in exponent of numeric literal");
        while (p < n && IsDigit(at(p))) ++p;
    }
    pos_ = p;
    return MakeToken(static_cast<uint32_t>(start), static_cast<uint32_t>(p - start), TokenKind::Number,
                     flags);
}

Token Tokenizer::ReadLiteral(std::string_view word, TokenKind kind) {
    const size_t start = pos_;
    // Starts at 1 because ReadValue chose the word by its first letter. What follows the word is
    // not looked at: in [truex] the x fails in the next call.
    for (size_t i = 1; i < word.size(); ++i) {
        if (start + i >= in_.size()) FailEnd();
        if (in_[start + i] != word[i]) {
            pos_ = start + i;
            Fail("in literal " + std::string(word) + " (expecting " + detail::QuoteByte(word[i]) + ")");
        }
    }
    pos_ = start + word.size();
    return MakeToken(static_cast<uint32_t>(start), static_cast<uint32_t>(word.size()), kind, 0);
}

// True when the raw bytes are already the unescaped text and can be used without a copy. The UTF-8
// check is costly, so it runs only when the token saw a high byte.
bool IsPlain(std::string_view raw, uint8_t flags) {
    if (flags & kHasEscape) return false;
    return !(flags & kHasHighByte) || ValidUTF8(raw);
}

void AppendUnescaped(std::string& out, std::string_view raw, uint8_t flags) {
    if (IsPlain(raw, flags)) {
        out.append(raw);
        return;
    }
    const size_t n = raw.size();
    size_t i = 0;
    while (i < n) {
        size_t j = i;
        while (j < n && raw[j] != '\\' && static_cast<unsigned char>(raw[j]) < 0x80) ++j;
        out.append(raw, i, j - i);
        i = j;
        if (i >= n) break;
        if (raw[i] != '\\') {
            Rune r = DecodeRune(raw, i);
            // A valid character is copied byte for byte, while a broken sequence becomes U+FFFD.
            if (r.valid) {
                out.append(raw, i, r.size);
            } else {
                AppendRune(out, kReplacementChar);
            }
            i += r.size;
            continue;
        }
        // The tokenizer checked every escape, so the bytes it needs are there.
        char e = raw[i + 1];
        i += 2;
        switch (e) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                char32_t cp = Hex4(raw, i);
                i += 4;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    char32_t low = 0;
                    // i is already past the first half's digits, so a second escape needs six more
                    // bytes. Without one, low stays 0, which is outside the range tested below.
                    if (i + 6 <= n && raw[i] == '\\' && raw[i + 1] == 'u') low = Hex4(raw, i + 2);
                    if (low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    } else {
                        cp = kReplacementChar;
                    }
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    // A low half with no high half before it has no character of its own.
                    cp = kReplacementChar;
                }
                AppendRune(out, cp);
                break;
            }
            default:  // '"', '\\', '/'
                out += e;
                break;
        }
    }
}

std::string Unescape(std::string_view raw, uint8_t flags) {
    std::string out;
    // A first guess and not a bound: escapes shrink, but one invalid byte can grow into the three
    // bytes of U+FFFD.
    out.reserve(raw.size());
    AppendUnescaped(out, raw, flags);
    return out;
}

// Judges the JSON grammar only. Invalid UTF-8 inside a string passes, and empty input does not.
bool Valid(std::string_view input) {
    try {
        Tokenizer tz(input);
        while (tz.Next().kind != TokenKind::End) {
        }
        return true;
    } catch (const Error&) {
        // Any failure of the tokenizer means the input is not one JSON value.
        return false;
    }
}

// Strings and numbers keep their spelling, so 1.0 stays 1.0 and escapes stay escapes. Input that
// is not one JSON value throws Error.
std::string Compact(std::string_view input, bool escapeHtml) {
    std::string out;
    out.reserve(input.size());
    Tokenizer tz(input);
    detail::CompactEmitter emit(out, input, escapeHtml);
    for (Token t = tz.Next(); t.kind != TokenKind::End; t = tz.Next()) emit.Emit(t);
    return out;
}

namespace detail {

// Writes the separator a token needs, judged from the token before it, so one emitter must be
// given a value's tokens in order, each of them once. For {"a" : [1, 2]} the key brings the colon
// before the bracket, and the 1 brings the comma before the 2.
void CompactEmitter::Emit(const Token& t) {
    switch (prev_) {
        case TokenKind::Key:
            out_ += ':';
            break;
        case TokenKind::String:
        case TokenKind::Number:
        case TokenKind::True:
        case TokenKind::False:
        case TokenKind::Null:
        case TokenKind::EndObject:
        case TokenKind::EndArray:
            // A closing bracket takes no comma; after an opening one the default case adds
            // nothing, so [] stays [].
            if (t.kind != TokenKind::EndObject && t.kind != TokenKind::EndArray) out_ += ',';
            break;
        default:
            break;
    }
    prev_ = t.kind;
    switch (t.kind) {
        case TokenKind::BeginObject:
            out_ += '{';
            return;
        case TokenKind::EndObject:
            out_ += '}';
            return;
        case TokenKind::BeginArray:
            out_ += '[';
            return;
        case TokenKind::EndArray:
            out_ += ']';
            return;
        case TokenKind::Key:
        case TokenKind::String:
            // The slice leaves out the quotes, so they are put back on both sides.
            out_ += '"';
            if (escapeHtml_) {
                AppendHtmlEscaped(out_, Tokenizer::Slice(in_, t));
            } else {
                out_.append(Tokenizer::Slice(in_, t));
            }
            out_ += '"';
            return;
        case TokenKind::Number:
        case TokenKind::True:
        case TokenKind::False:
        case TokenKind::Null:
            out_.append(in_.substr(t.offset, t.length));
            return;
        case TokenKind::End:
            return;
    }
}

}  // namespace detail

}  // namespace qv::base::json
