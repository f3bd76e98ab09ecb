#include "base/json_reader.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace qv::base::json {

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

Reader::Reader(std::string_view input, const DecodeOptions& options) : in_(input), opts_(options) {
    Tokenizer tz(input, TokenizerOptions{.maxDepth = options.maxDepth, .bom = options.bom});
    Token t;
    try {
        t = tz.Next();
    } catch (const Error& e) {
        if (e.Kind() == ErrorKind::Empty && opts_.allowEmpty) return;
        throw;
    }
    tape_.reserve(input.size() / 8 + 4);
    std::vector<uint32_t> open;
    for (;;) {
        const uint32_t index = static_cast<uint32_t>(tape_.size());
        switch (t.kind) {
            case TokenKind::Key:
                ++tape_[open.back()].length;
                break;
            case TokenKind::BeginObject:
            case TokenKind::BeginArray:
                if (!open.empty() && tape_[open.back()].kind == TokenKind::BeginArray)
                    ++tape_[open.back()].length;
                t.length = 0;
                open.push_back(index);
                break;
            case TokenKind::EndObject:
            case TokenKind::EndArray:
                tape_[open.back()].link = index;
                t.link = open.back();
                open.pop_back();
                break;
            default:
                if (!open.empty() && tape_[open.back()].kind == TokenKind::BeginArray)
                    ++tape_[open.back()].length;
                break;
        }
        tape_.push_back(t);
        if (tz.ValueDone()) break;
        t = tz.Next();
    }
    size_t rest = tz.SkipSpace();
    if (rest < input.size() && !opts_.ignoreTrailing) trailing_ = rest;
    CheckDocumentRules();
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
    const Token& first = tape_[pos_];
    size_t end =
        (first.kind == TokenKind::BeginObject || first.kind == TokenKind::BeginArray) ? first.link : pos_;
    detail::CompactEmitter emit(out, in_, false);
    for (; pos_ <= end; ++pos_) emit.Emit(tape_[pos_]);
}

void Reader::FailType(const Token& t, std::string_view expected, const PathNode* path,
                      std::string_view record) const {
    throw Error::TypeMismatch(ToSteps(path), expected, KindWord(t.kind), record, t.offset);
}

void Reader::FailUnknown(const Token& t, std::string_view key, const PathNode* path,
                         std::string_view knownKey) const {
    PathNode member{path, key};
    throw Error::Unknown(ToSteps(&member), std::string(key), std::string(knownKey), t.offset);
}

void Reader::CheckDocumentRules() const {
    if (!opts_.refuseDuplicateKeys && !opts_.refuseNull && opts_.maxKeyBytes == 0) return;
    struct Frame {
        bool object = false;
        size_t index = 0;
        bool hasKey = false;
        std::string key;
        std::unordered_set<std::string> seen;
    };
    std::vector<Frame> frames;
    auto path = [&](bool withLastStep) {
        std::vector<PathStep> steps;
        for (size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            if (i + 1 == frames.size() && !withLastStep) break;
            if (f.object) {
                if (f.hasKey) steps.push_back(PathStep{f.key, 0, false});
            } else {
                steps.push_back(PathStep{{}, f.index, true});
            }
        }
        return steps;
    };
    auto valueDone = [&] {
        if (!frames.empty() && !frames.back().object) ++frames.back().index;
    };
    for (const Token& t : tape_) {
        switch (t.kind) {
            case TokenKind::Key: {
                Frame& f = frames.back();
                std::string key = Unescape(Text(t), t.flags);
                if (opts_.maxKeyBytes != 0 && key.size() > opts_.maxKeyBytes) {
                    throw Error::AtPath(ErrorKind::KeyTooLong, path(false), std::move(key), t.offset);
                }
                f.key = key;
                f.hasKey = true;
                if (opts_.refuseDuplicateKeys && !f.seen.insert(std::move(key)).second) {
                    throw Error::AtPath(ErrorKind::DuplicateKey, path(true), f.key, t.offset);
                }
                break;
            }
            case TokenKind::BeginObject:
            case TokenKind::BeginArray:
                frames.push_back(Frame{.object = t.kind == TokenKind::BeginObject});
                break;
            case TokenKind::EndObject:
            case TokenKind::EndArray:
                frames.pop_back();
                valueDone();
                break;
            case TokenKind::Null:
                if (opts_.refuseNull) throw Error::AtPath(ErrorKind::NullRefused, path(true), {}, t.offset);
                valueDone();
                break;
            default:
                valueDone();
                break;
        }
    }
}

}  // namespace qv::base::json
