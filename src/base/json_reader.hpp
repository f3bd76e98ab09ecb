#pragma once

// The reader under the typed decoders: it tokenizes the whole value first (so
// a syntax error is always the first failure reported), applies the options'
// document rules (key size, repeated keys, nulls), and then hands the tokens to
// the decoders in document order. Custom codecs (json::Codec) read through it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_error.hpp"
#include "base/json_token.hpp"

namespace qv::base::json {

struct DecodeOptions {
    bool ignoreUnknownKeys = false;  // otherwise a key the record does not have is an UnknownKey failure
    bool allowEmpty = false;         // empty or blank input leaves the target as it is
    bool ignoreTrailing = false;     // whatever follows the first value is not looked at
    bool exactCase = false;          // keys must match the declared names byte for byte
    bool refuseDuplicateKeys = false;
    bool refuseNull = false;
    BomRule bom = BomRule::Invalid;
    size_t maxDepth = kDefaultMaxDepth;
    size_t maxKeyBytes = 0;  // 0: no limit
};

// Unknown keys refused, data after the value refused, empty input refused.
inline constexpr DecodeOptions Strict{};
// The HTTP binder: unknown keys ignored, empty input no error, data after the value ignored.
inline constexpr DecodeOptions Lenient{.ignoreUnknownKeys = true, .allowEmpty = true, .ignoreTrailing = true};

// A step of the path to the value being read, kept on the call stack.
struct PathNode {
    const PathNode* parent = nullptr;
    std::string_view key;
    size_t index = 0;
    bool isIndex = false;
};

std::vector<PathStep> ToSteps(const PathNode* node);

class Reader {
public:
    // Throws Error for input that is not JSON or breaks the options' document rules.
    Reader(std::string_view input, const DecodeOptions& options);

    // False when the input was blank and the options allow it.
    bool HasValue() const { return !tape_.empty(); }
    // Throws the TrailingData failure when data follows the value and the options refuse it.
    void Finish() const;

    const DecodeOptions& Options() const { return opts_; }
    std::string_view Input() const { return in_; }

    const Token& Peek() const { return tape_[pos_]; }
    const Token& Take() { return tape_[pos_++]; }
    // Skips the value at the current position.
    void Skip() {
        const Token& t = tape_[pos_];
        pos_ = (t.kind == TokenKind::BeginObject || t.kind == TokenKind::BeginArray) ? t.link + 1 : pos_ + 1;
    }
    // The raw text of a token (a string's bytes between the quotes).
    std::string_view Text(const Token& t) const { return Tokenizer::Slice(in_, t); }
    // A string's or key's unescaped text: a view of the input when it needs no
    // unescaping, otherwise of `scratch`.
    std::string_view StringView(const Token& t, std::string& scratch) const;
    // A string's or key's unescaped text assigned to `out`.
    void ReadString(const Token& t, std::string& out) const;
    // Consumes the value at the current position, appending its compact text.
    void AppendCompact(std::string& out);

    // The Type failure for the value `t` at `path`.
    [[noreturn]] void FailType(const Token& t, std::string_view expected, const PathNode* path,
                               std::string_view record = {}) const;
    // The UnknownKey failure for `key` (token `t`) in the object at `path`.
    [[noreturn]] void FailUnknown(const Token& t, std::string_view key, const PathNode* path,
                                  std::string_view knownKey) const;

private:
    void CheckDocumentRules() const;

    std::string_view in_;
    DecodeOptions opts_;
    std::vector<Token> tape_;
    size_t pos_ = 0;
    size_t trailing_ = std::string_view::npos;
};

// The short name of a token's JSON kind: "string", "number", "bool", "null", "object", "array".
std::string_view KindWord(TokenKind kind);

}  // namespace qv::base::json
