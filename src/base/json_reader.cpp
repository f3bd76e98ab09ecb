/*
 * Reads one JSON value in two passes: Scan, run by the constructor, checks it and records
 * container sizes, then Advance keeps next_ one token ahead of the decoder. The passes are tied
 * together only by order, since counts_ is filled and used up in the order containers open. Syntax
 * and rule failures leave through the constructor, but data after the value is only noted in
 * trailing_ and raised by Finish, so a caller that wants it refused must call Finish. Tokens are
 * offsets into the input, whose bytes must outlive the Reader.
 */
#include "base/json_reader.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>
#include <utility>

namespace qv::base::json {

// The nodes link from the value up to the root, so the steps are collected backwards and then
// reversed. Keys are copied because the nodes live on the call stack and the error outlives it. A
// null node gives the empty path.
std::vector<PathStep> ToSteps(const PathNode* node) {
    std::vector<PathStep> steps;
    for (const PathNode* n = node; n != nullptr; n = n->parent) {
        steps.push_back(PathStep{std::string(n->key), n->index, n->isIndex});
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

std::string_view KindWord(TokenKind kind) {
    switch (kind) {
        case TokenKind::BeginObject:
        case TokenKind::EndObject:
            return "object";
        case TokenKind::BeginArray:
        case TokenKind::EndArray:
            return "array";
        case TokenKind::Key:
        case TokenKind::String:
            return "string";
        case TokenKind::Number:
            return "number";
        case TokenKind::True:
        case TokenKind::False:
            return "bool";
        case TokenKind::Null:
        case TokenKind::End:
            break;
    }
    return "null";
}

namespace {

// Both passes take their options from here, so the second tokenizes under the same depth and
// byte-order-mark rules as the first.
TokenizerOptions tokenizerOptions(const DecodeOptions& o) {
    return TokenizerOptions{.maxDepth = o.maxDepth, .bom = o.bom};
}

// The options' rules on the document (key size, repeated keys, nulls), fed the
// tokens of the first pass. The first breach is kept, not thrown, so that a
// syntax error further on is still the one reported.
class DocumentRules {
public:
    DocumentRules(std::string_view input, const DecodeOptions& opts) : in_(input), opts_(opts) {}

    bool Active() const { return opts_.refuseDuplicateKeys || opts_.refuseNull || opts_.maxKeyBytes != 0; }
    void See(const Token& t) {
        // After a breach frames_ no longer follows the document, which is harmless because nothing
        // reads it again.
        if (breach_) return;
        try {
            Check(t);
        } catch (const Error&) {
            breach_ = std::current_exception();
        }
    }
    void ThrowBreach() const {
        if (breach_) std::rethrow_exception(breach_);
    }

private:
    // One open container. In an array, index is the number of elements finished and so the
    // position of the current one; in an object, key is the last key read. The set is filled only
    // when repeated keys are refused.
    struct Frame {
        bool object = false;
        size_t index = 0;
        bool hasKey = false;
        std::string key;
        std::unordered_set<std::string> seen;
    };

    // Builds the path from the open containers. For the null in {"a":[1,null]} the object gives a
    // and the array, one element finished, gives index 1. Without the last step the path names the
    // innermost container itself.
    std::vector<PathStep> Path(bool withLastStep) const {
        std::vector<PathStep> steps;
        for (size_t i = 0; i < frames_.size(); ++i) {
            const Frame& f = frames_[i];
            if (i + 1 == frames_.size() && !withLastStep) break;
            if (f.object) {
                if (f.hasKey) steps.push_back(PathStep{f.key, 0, false});
            } else {
                steps.push_back(PathStep{{}, f.index, true});
            }
        }
        return steps;
    }
    // Only arrays move on; an object's step changes with its next key. A closing token pops its
    // own frame first, so it is the parent's index that advances.
    void ValueDone() {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    }
    void Check(const Token& t) {
        switch (t.kind) {
            case TokenKind::Key: {
                Frame& f = frames_.back();
                std::string key = Unescape(Tokenizer::Slice(in_, t), t.flags);
                if (opts_.maxKeyBytes != 0 && key.size() > opts_.maxKeyBytes) {
                    // The frame still holds the previous key at this point, so the last step has
                    // to be left out.
                    throw Error::AtPath(ErrorKind::KeyTooLong, Path(false), std::move(key), t.offset);
                }
                // Stored before the move into the set below, because the duplicate failure takes
                // both its path and its key from the frame.
                f.key = key;
                f.hasKey = true;
                if (opts_.refuseDuplicateKeys && !f.seen.insert(std::move(key)).second) {
                    throw Error::AtPath(ErrorKind::DuplicateKey, Path(true), f.key, t.offset);
                }
                break;
            }
            case TokenKind::BeginObject:
            case TokenKind::BeginArray:
                frames_.push_back(Frame{.object = t.kind == TokenKind::BeginObject});
                break;
            case TokenKind::EndObject:
            case TokenKind::EndArray:
                frames_.pop_back();
                ValueDone();
                break;
            case TokenKind::Null:
                if (opts_.refuseNull) throw Error::AtPath(ErrorKind::NullRefused, Path(true), {}, t.offset);
                ValueDone();
                break;
            default:
                ValueDone();
                break;
        }
    }

    std::string_view in_;
    // A reference, so the options must outlive this object; Scan passes the Reader's own copy.
    const DecodeOptions& opts_;
    std::vector<Frame> frames_;
    std::exception_ptr breach_;
};

}  // namespace

Reader::Reader(std::string_view input, const DecodeOptions& options)
    : in_(input), opts_(options), tz_(input, tokenizerOptions(options)) {
    Scan();
    // No token is fetched for blank input, so a caller must ask HasValue before it peeks.
    if (!hasValue_) return;
    Advance();
}

void Reader::Scan() {
    // A tokenizer of its own, which leaves tz_ at the start of the input for the second pass.
    Tokenizer tz(in_, tokenizerOptions(opts_));
    Token t;
    try {
        t = tz.Next();
    } catch (const Error& e) {
        if (e.Kind() == ErrorKind::Empty && opts_.allowEmpty) return;
        throw;
    }
    hasValue_ = true;
    replay_ = in_.size() <= kKeptTokensInput;
    // Records' JSON runs 10 to 15 bytes a token; growing the list costs more than a guess too large.
    if (replay_) kept_.reserve(in_.size() / 8 + 4);
    DocumentRules rules(in_, opts_);
    const bool checkRules = rules.Active();
    // The containers open now: index into counts_, and whether it is an array.
    std::vector<std::pair<uint32_t, bool>> open;
    size_t tokens = 0;
    for (;;) {
        // Thrown at once, so it also wins over a rule breach kept from an earlier token. Commas
        // and colons do not count: [1,2] is four tokens, and a limit of 3 fails at the closing
        // bracket.
        if (++tokens > opts_.maxTokens && opts_.maxTokens != 0) {
            throw Error(ErrorKind::TooManyTokens,
                        "json: more than " + std::to_string(opts_.maxTokens) + " tokens", t.offset);
        }
        // Objects count their keys and arrays their values, with a nested container counted in its
        // parent before it opens. {"a":[1,{}]} leaves 1, 2, 0 in counts_.
        switch (t.kind) {
            case TokenKind::Key:
                ++counts_[open.back().first];
                break;
            case TokenKind::BeginObject:
            case TokenKind::BeginArray:
                if (!open.empty() && open.back().second) ++counts_[open.back().first];
                open.emplace_back(static_cast<uint32_t>(counts_.size()), t.kind == TokenKind::BeginArray);
                counts_.push_back(0);
                break;
            case TokenKind::EndObject:
            case TokenKind::EndArray:
                open.pop_back();
                break;
            default:
                if (!open.empty() && open.back().second) ++counts_[open.back().first];
                break;
        }
        if (checkRules) rules.See(t);
        if (replay_) kept_.push_back(t);
        // Stops before asking for another token, since Next would itself throw on trailing data
        // that the options may allow.
        if (tz.ValueDone()) break;
        t = tz.Next();
    }
    size_t rest = tz.SkipSpace();
    if (rest < in_.size() && !opts_.ignoreTrailing) trailing_ = rest;
    rules.ThrowBreach();
}

void Reader::Advance() {
    if (replay_) {
        // Once the tokens run out, further calls keep giving End.
        if (nextKept_ == kept_.size()) {
            next_ = MakeToken(static_cast<uint32_t>(in_.size()), 0, TokenKind::End, 0);
            return;
        }
        next_ = kept_[nextKept_++];
    } else {
        if (tz_.ValueDone()) {
            next_ = MakeToken(static_cast<uint32_t>(in_.size()), 0, TokenKind::End, 0);
            return;
        }
        next_ = tz_.Next();
    }
    if (next_.kind == TokenKind::BeginObject || next_.kind == TokenKind::BeginArray) {
        // Replaces the bracket's text length with the member count, so Text no longer fits an
        // opening token. The kept token is unchanged, as next_ is a copy.
        next_.length = counts_[nextCount_++];
    }
}

// A scalar ends the loop after one token. The position must be at the start of a value: a closing
// token would take depth below zero and wrap it.
void Reader::Skip() {
    size_t depth = 0;
    do {
        const TokenKind k = Take().kind;
        if (k == TokenKind::BeginObject || k == TokenKind::BeginArray) ++depth;
        if (k == TokenKind::EndObject || k == TokenKind::EndArray) --depth;
    } while (depth > 0);
}

void Reader::Finish() const {
    if (trailing_ == std::string_view::npos) return;
    throw Error(ErrorKind::TrailingData,
                "invalid character " + detail::QuoteByte(static_cast<unsigned char>(in_[trailing_])) +
                    " after top-level value",
                trailing_);
}

std::string_view Reader::StringView(const Token& t, std::string& scratch) const {
    std::string_view raw = Text(t);
    if (IsPlain(raw, t.flags)) return raw;
    scratch.clear();
    AppendUnescaped(scratch, raw, t.flags);
    return scratch;
}

void Reader::ReadString(const Token& t, std::string& out) const {
    out.clear();
    AppendUnescaped(out, Text(t), t.flags);
}

void Reader::AppendCompact(std::string& out) {
    detail::CompactEmitter emit(out, in_, false);
    size_t depth = 0;
    do {
        const Token& t = Take();
        if (t.kind == TokenKind::BeginObject || t.kind == TokenKind::BeginArray) ++depth;
        if (t.kind == TokenKind::EndObject || t.kind == TokenKind::EndArray) --depth;
        // The token must be used before the next Take overwrites it. An opening token's changed
        // length does no harm, as brackets are written as fixed characters.
        emit.Emit(t);
    } while (depth > 0);
}

void Reader::FailType(const Token& t, std::string_view expected, const PathNode* path,
                      std::string_view record) const {
    throw Error::TypeMismatch(ToSteps(path), expected, KindWord(t.kind), record, t.offset);
}

void Reader::FailUnknown(const Token& t, std::string_view key, const PathNode* path,
                         std::string_view knownKey) const {
    // A temporary step for the key itself, so the path ends at the unknown member and not at its
    // object.
    PathNode member{path, key};
    throw Error::Unknown(ToSteps(&member), std::string(key), std::string(knownKey), t.offset);
}

}  // namespace qv::base::json
