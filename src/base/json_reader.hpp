#pragma once

// The reader under the typed decoders. A first pass tokenizes the whole value
// (so a syntax error is always the first failure reported), applies the
// options' document rules (key size, repeated keys, nulls) and counts the
// members of each container; a second pass hands the tokens to the decoders
// in document order. A small input keeps its tokens from the first pass
// (12 bytes each, at most kKeptTokensInput of input); a larger one is
// tokenized again, so what reading it costs beyond the decoded result is
// 4 bytes per container and the open containers of the moment. Custom codecs
// (json::Codec) read through it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_error.hpp"
#include "base/json_token.hpp"

namespace qv::base::json {

// Inputs up to this size keep their tokens between the two passes.
inline constexpr size_t kKeptTokensInput = size_t{64} * 1024;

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
    // Tokens allowed in the value (a key, a scalar, an opening or a closing
    // bracket each count one); more is a TooManyTokens failure, found before
    // any syntax error further on. 0: no limit.
    size_t maxTokens = 0;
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

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // False when the input was blank and the options allow it.
    bool HasValue() const { return hasValue_; }
    // Throws the TrailingData failure when data follows the value and the options refuse it.
    void Finish() const;

    const DecodeOptions& Options() const { return opts_; }
    std::string_view Input() const { return in_; }

    // The token at the current position (End after the value); an opening
    // token's length is the count of the container's members or elements.
    // The reference holds until the next Take.
    const Token& Peek() const { return next_; }
    // Consumes the token at the current position; the reference holds until the next Take.
    const Token& Take() {
        taken_ = next_;
        Advance();
        return taken_;
    }
    // Skips the value at the current position.
    void Skip();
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
    void Scan();
    void Advance();

    std::string_view in_;
    DecodeOptions opts_;
    Tokenizer tz_;  // the second pass, when the tokens were not kept
    // The first pass's tokens of a small input, and the next one to hand out.
    std::vector<Token> kept_;
    size_t nextKept_ = 0;
    bool replay_ = false;
    // Members of each object and elements of each array, in the order they open.
    std::vector<uint32_t> counts_;
    size_t nextCount_ = 0;
    Token next_;
    Token taken_;
    bool hasValue_ = false;
    size_t trailing_ = std::string_view::npos;
};

// The short name of a token's JSON kind: "string", "number", "bool", "null", "object", "array".
std::string_view KindWord(TokenKind kind);

}  // namespace qv::base::json
