#pragma once

// The writer: compact JSON appended to a std::string. It puts the commas and
// colons; callers give keys and values in order. Strings are written in the
// one escaped form of the layer (see AppendQuoted). Debug builds check the
// order of the calls: a sequence that cannot be JSON (an object closed as an
// array, a value where a key belongs, a key outside an object, a second value
// at the top) throws base::Error naming the call.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::base::json {

struct WriteOptions {
    // Objects of the generic Value are written with their keys in byte order
    // (they stand for maps); set to keep the order they were read or built in.
    bool keepValueKeyOrder = false;
};

// `s` in double quotes: " and \ escaped, \n \r \t in short form, other control
// characters as \u00xx (lower-case hex), <, >, & as \u003c, \u003e, \u0026,
// U+2028 and U+2029 as \u2028 and \u2029, each invalid UTF-8 byte as \ufffd;
// everything else as it is.
void AppendQuoted(std::string& out, std::string_view s);

// The shortest text that reads back as `v`; the exponent form (1e-7, 1e+21)
// only below 1e-6 or from 1e21 on. Throws Error (Unsupported) for NaN and infinities.
void AppendFloat(std::string& out, double v);

// Whether `s` is a JSON number as written (the grammar, nothing more).
bool IsNumberText(std::string_view s);

class Writer {
public:
    explicit Writer(std::string& out, const WriteOptions& options = {}) : out_(out), opts_(options) {}

    void BeginObject() {
        Track(Step::OpenObject);
        Sep();
        out_ += '{';
        comma_ = false;
    }
    void EndObject() {
        Track(Step::CloseObject);
        out_ += '}';
        comma_ = true;
    }
    void BeginArray() {
        Track(Step::OpenArray);
        Sep();
        out_ += '[';
        comma_ = false;
    }
    void EndArray() {
        Track(Step::CloseArray);
        out_ += ']';
        comma_ = true;
    }
    void Key(std::string_view key) {
        Track(Step::Key);
        Sep();
        AppendQuoted(out_, key);
        out_ += ':';
        comma_ = false;
    }
    // A key that needs no escaping (record keys are checked when declared).
    void PlainKey(std::string_view key) {
        Track(Step::Key);
        Sep();
        out_ += '"';
        out_.append(key);
        out_.append("\":", 2);
        comma_ = false;
    }
    void String(std::string_view s) {
        Track(Step::Value);
        Sep();
        AppendQuoted(out_, s);
        comma_ = true;
    }
    void Int(int64_t v);
    void Uint(uint64_t v);
    void Double(double v) {
        Track(Step::Value);
        Sep();
        AppendFloat(out_, v);
        comma_ = true;
    }
    void Bool(bool v) {
        Track(Step::Value);
        Sep();
        out_.append(v ? "true" : "false");
        comma_ = true;
    }
    void Null() {
        Track(Step::Value);
        Sep();
        out_.append("null", 4);
        comma_ = true;
    }
    // A number kept as its decimal text; empty text writes 0. Throws Error
    // (Unsupported) for text that is not a JSON number.
    void Number(std::string_view text);
    // JSON text written as it is: it must already be compact JSON of this layer.
    void Raw(std::string_view json) {
        Track(Step::Value);
        Sep();
        out_.append(json);
        comma_ = true;
    }

    const WriteOptions& Options() const { return opts_; }
    std::string& Out() { return out_; }

private:
    enum class Step : uint8_t { Value, OpenObject, OpenArray, Key, CloseObject, CloseArray };

    void Sep() {
        if (comma_) out_ += ',';
    }

#ifdef NDEBUG
    void Track(Step) {}
#else
    void Track(Step step);
#endif

    std::string& out_;
    WriteOptions opts_;
    bool comma_ = false;
#ifndef NDEBUG
    std::string nest_;   // per open container 'o' or 'a', and 'k' after a key waiting for its value
    bool done_ = false;  // a whole top-level value has been written
#endif
};

}  // namespace qv::base::json
