#pragma once

// Records and the generic encoder and decoders over them. See json.hpp for the
// rules and an example.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_error.hpp"
#include "base/json_reader.hpp"
#include "base/json_value.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

namespace qv::base::json {

// ---- field tables ---------------------------------------------------------

enum class Policy : uint8_t { Default, OmitEmpty, NeverNull, Lifted };

namespace policies {
struct OmitEmptyTag {};
struct NeverNullTag {};
struct LiftedTag {};
// Left out when false, 0, empty text, an empty list or map, or an absent optional.
inline constexpr OmitEmptyTag OmitEmpty{};
// An absent optional list or map is written as [] or {} instead of null.
inline constexpr NeverNullTag NeverNull{};
// The fields of an embedded record (or std::optional of one) are written and read at this level.
inline constexpr LiftedTag Lifted{};
}  // namespace policies
using policies::Lifted;
using policies::NeverNull;
using policies::OmitEmpty;

// A declared key: checked when the program compiles to need no escaping.
struct FieldKey {
    consteval FieldKey(const char* s) : text(s) {
        if (text.empty()) throw "json: empty key";
        for (char c : text) {
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
                throw "json: a declared key must be printable ASCII without \" \\ < > &";
            }
        }
    }
    std::string_view text;
};

template <class R, class M, Policy P>
struct FieldSpec {
    using Record = R;
    using Member = M;
    static constexpr Policy policy = P;
    M R::*member;
    std::string_view key;
};

template <class R, class M>
constexpr FieldSpec<R, M, Policy::Default> Field(M R::*m, FieldKey key) {
    return {m, key.text};
}
template <class R, class M>
constexpr FieldSpec<R, M, Policy::OmitEmpty> Field(M R::*m, FieldKey key, policies::OmitEmptyTag) {
    return {m, key.text};
}
template <class R, class M>
constexpr FieldSpec<R, M, Policy::NeverNull> Field(M R::*m, FieldKey key, policies::NeverNullTag) {
    return {m, key.text};
}
template <class R, class M>
constexpr FieldSpec<R, M, Policy::Lifted> Field(M R::*m, policies::LiftedTag) {
    return {m, {}};
}

// A type with its own JSON form specialises Codec:
//   static void Write(Writer&, const T&);
//   static void Read(Reader&, T&, const PathNode* path);   // may throw through r.FailType(...)
//   static bool IsEmpty(const T&);                          // optional, for OmitEmpty
template <class T>
struct Codec {};

template <class T>
concept HasCodec = requires(Writer& w, const T& v) { Codec<T>::Write(w, v); };
template <class T>
concept HasCodecEmpty = requires(const T& v) {
    { Codec<T>::IsEmpty(v) } -> std::convertible_to<bool>;
};

// A record names itself and hands its field specs to a callable:
//   constexpr std::string_view QvJsonName(const T*);
//   template <class Fn> constexpr decltype(auto) QvJsonFields(const T*, Fn&& fn);  // fn(Field(...)...)
// QV_JSON_FIELDS writes both. The table is a function template, so a file that
// only includes a record's header instantiates nothing of it.
template <class T>
concept Record = requires { QvJsonName(static_cast<const T*>(nullptr)); };

// Calls fn with every field spec of T, in declaration order; returns what fn returns.
template <Record T, class Fn>
constexpr decltype(auto) WithFields(Fn&& fn) {
    return QvJsonFields(static_cast<const T*>(nullptr), std::forward<Fn>(fn));
}

template <Record T>
constexpr std::string_view RecordName() {
    return QvJsonName(static_cast<const T*>(nullptr));
}

// A record declared with QV_JSON_FIELDS: its encoder and decoders are compiled
// once, where QV_JSON_DEFINE(Type) stands, and called from everywhere else.
// Other records (class templates that write QvJsonFields by hand) are compiled
// in every file that uses them.
template <class T>
concept DefinedRecord = Record<T> && requires(Writer& w, const T& v) { QvJsonWriteFields(w, v); };

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsTri : std::false_type {};
template <class T>
struct IsTri<Tri<T>> : std::true_type {};

template <class T>
constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                            !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
                            !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>;

template <class T>
constexpr std::string_view IntegerWord() {
    if constexpr (std::is_same_v<T, int64_t>) {
        return "int64";
    } else if constexpr (std::is_same_v<T, int>) {
        return "int";
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return "uint64";
    } else if constexpr (std::is_signed_v<T>) {
        return sizeof(T) == 4 ? "int32" : sizeof(T) == 2 ? "int16" : sizeof(T) == 1 ? "int8" : "int64";
    } else {
        return sizeof(T) == 4 ? "uint32" : sizeof(T) == 2 ? "uint16" : sizeof(T) == 1 ? "uint8" : "uint64";
    }
}

template <class T>
inline constexpr bool kAlwaysFalse = false;

// T, spelled so that it depends on U: keeps a record's table uninstantiated until it is used.
template <class T, class U>
struct DependentTypeOf {
    using type = T;
};
template <class T, class U>
using DependentType = typename DependentTypeOf<T, U>::type;

}  // namespace detail

void WriteJsonValue(Writer& w, const Value& v);
void ReadJsonValue(Reader& r, Value& v);

// ---- writing --------------------------------------------------------------

template <class T>
void WriteValue(Writer& w, const T& v);

template <class T>
bool IsEmptyValue(const T& v) {
    if constexpr (HasCodecEmpty<T>) {
        return Codec<T>::IsEmpty(v);
    } else if constexpr (HasCodec<T>) {  // NOLINT(bugprone-branch-clone): before the shapes below
        return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        return !v;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return v == 0;
    } else if constexpr (std::is_same_v<T, std::string> || detail::IsVector<T>::value ||
                         detail::IsStringMap<T>::value) {
        return v.empty();
    } else if constexpr (detail::IsOptional<T>::value) {
        return !v.has_value();
    } else if constexpr (detail::IsTri<T>::value) {
        return !v.HasValue();
    } else if constexpr (std::is_same_v<T, Number>) {
        return v.Empty();
    } else if constexpr (std::is_same_v<T, Raw>) {
        return v.text.empty();
    } else if constexpr (std::is_same_v<T, Value>) {
        return v.IsNull();
    } else {
        return false;  // a record is never empty
    }
}

template <Record T>
void WriteFields(Writer& w, const T& rec);

template <class R, class M, Policy P>
void WriteField(Writer& w, const R& rec, const FieldSpec<R, M, P>& f) {
    const M& m = rec.*(f.member);
    if constexpr (P == Policy::Lifted) {
        if constexpr (detail::IsOptional<M>::value) {
            static_assert(Record<typename M::value_type>,
                          "json: Lifted needs a record or an optional record");
            if (m) WriteFields(w, *m);
        } else {
            static_assert(Record<M>, "json: Lifted needs a record or an optional record");
            WriteFields(w, m);
        }
    } else if constexpr (P == Policy::OmitEmpty) {
        if (IsEmptyValue(m)) return;
        w.PlainKey(f.key);
        WriteValue(w, m);
    } else if constexpr (P == Policy::NeverNull) {
        w.PlainKey(f.key);
        if constexpr (detail::IsOptional<M>::value) {
            using U = typename M::value_type;
            static_assert(detail::IsVector<U>::value || detail::IsStringMap<U>::value,
                          "json: NeverNull is for optional lists and maps");
            if (m) {
                WriteValue(w, *m);
            } else if constexpr (detail::IsVector<U>::value) {
                w.BeginArray();
                w.EndArray();
            } else {
                w.BeginObject();
                w.EndObject();
            }
        } else {
            WriteValue(w, m);
        }
    } else {
        w.PlainKey(f.key);
        WriteValue(w, m);
    }
}

namespace detail {
template <Record T>
void WriteFieldsHere(Writer& w, const T& rec) {
    WithFields<T>([&](const auto&... f) { (WriteField(w, rec, f), ...); });
}
}  // namespace detail

// The record's fields without the braces around them.
template <Record T>
void WriteFields(Writer& w, const T& rec) {
    if constexpr (DefinedRecord<T>) {
        QvJsonWriteFields(w, rec);
    } else {
        detail::WriteFieldsHere(w, rec);
    }
}

template <class T>
void WriteValue(Writer& w, const T& v) {
    if constexpr (HasCodec<T>) {
        Codec<T>::Write(w, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.Bool(v);
    } else if constexpr (detail::kIsInteger<T>) {
        if constexpr (std::is_signed_v<T>) {
            w.Int(static_cast<int64_t>(v));
        } else {
            w.Uint(static_cast<uint64_t>(v));
        }
    } else if constexpr (std::is_same_v<T, double>) {
        w.Double(v);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                         std::is_same_v<T, const char*>) {
        w.String(v);
    } else if constexpr (std::is_same_v<T, Number>) {
        w.Number(v.Text());
    } else if constexpr (std::is_same_v<T, Raw>) {
        if (v.text.empty()) {
            w.Null();
        } else {
            w.Raw(v.text);
        }
    } else if constexpr (std::is_same_v<T, Value>) {
        WriteJsonValue(w, v);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (v) {
            WriteValue(w, *v);
        } else {
            w.Null();
        }
    } else if constexpr (detail::IsTri<T>::value) {
        if (v.HasValue()) {
            WriteValue(w, v.value);
        } else {
            w.Null();
        }
    } else if constexpr (detail::IsVector<T>::value) {
        w.BeginArray();
        for (const auto& item : v) WriteValue(w, static_cast<const typename T::value_type&>(item));
        w.EndArray();
    } else if constexpr (detail::IsStringMap<T>::value) {
        w.BeginObject();
        for (const auto& [key, item] : v) {
            w.Key(key);
            WriteValue(w, item);
        }
        w.EndObject();
    } else if constexpr (Record<T>) {
        w.BeginObject();
        WriteFields(w, v);
        w.EndObject();
    } else {
        static_assert(detail::kAlwaysFalse<T>,
                      "json: no JSON form for this type (declare QV_JSON_FIELDS, specialise json::Codec, or "
                      "hold enumerations as std::string)");
    }
}

// ---- reading --------------------------------------------------------------

template <class T>
void ReadValue(Reader& r, T& v, const PathNode* path);

template <Record T>
bool MatchField(Reader& r, T& rec, std::string_view key, const PathNode* path, bool exact);

template <Record T>
std::string_view MatchingKey(std::string_view key, bool exact);

template <class R, class M, Policy P>
std::string_view MatchingKeyOne(const FieldSpec<R, M, P>& f, std::string_view key, bool exact) {
    if constexpr (P == Policy::Lifted) {
        if constexpr (detail::IsOptional<M>::value) {
            return MatchingKey<typename M::value_type>(key, exact);
        } else {
            return MatchingKey<M>(key, exact);
        }
    } else {
        return (exact ? key == f.key : EqualFold(key, f.key)) ? f.key : std::string_view();
    }
}

template <class R, class M, Policy P>
bool MatchOne(Reader& r, R& rec, const FieldSpec<R, M, P>& f, std::string_view key, const PathNode* path,
              bool exact) {
    M& m = rec.*(f.member);
    if constexpr (P == Policy::Lifted) {
        if constexpr (detail::IsOptional<M>::value) {
            if (MatchingKey<typename M::value_type>(key, exact).empty()) return false;
            if (!m) m.emplace();
            return MatchField(r, *m, key, path, exact);
        } else {
            return MatchField(r, m, key, path, exact);
        }
    } else {
        if (exact ? key != f.key : !EqualFold(key, f.key)) return false;
        PathNode node{path, f.key};
        ReadValue(r, m, &node);
        return true;
    }
}

namespace detail {

template <Record T>
std::string_view MatchingKeyHere(std::string_view key, bool exact) {
    std::string_view found;
    auto one = [&](const auto& f) {
        found = MatchingKeyOne(f, key, exact);
        return !found.empty();
    };
    WithFields<T>([&](const auto&... f) { static_cast<void>((one(f) || ...)); });
    return found;
}

template <Record T>
bool MatchFieldHere(Reader& r, T& rec, std::string_view key, const PathNode* path, bool exact) {
    return WithFields<T>([&](const auto&... f) { return (MatchOne(r, rec, f, key, path, exact) || ...); });
}

// The keys of a record's fields, worked out when the program compiles, so
// that a key is matched without comparing it with every field's. Only for
// records without lifted fields and with distinct keys (usable): there the
// field found is the one the walk in declaration order would find.
template <Record T>
struct KeyTable {
    static constexpr size_t size = WithFields<T>([](const auto&... f) { return sizeof...(f); });
    static constexpr std::array<std::string_view, size> keys =
        WithFields<T>([](const auto&... f) { return std::array<std::string_view, size>{f.key...}; });
    static constexpr bool usable = [] {
        for (size_t i = 0; i < size; ++i) {
            if (keys[i].empty()) return false;  // a lifted record
            for (size_t j = 0; j < i; ++j) {
                if (keys[j] == keys[i]) return false;
            }
        }
        return true;
    }();

    // The field whose key is exactly `key`, trying `hint` first (the field
    // after the last one read: objects mostly come in declaration order);
    // `size` when none.
    static size_t Find(std::string_view key, size_t hint) {
        if (hint < size && keys[hint] == key) return hint;
        for (size_t i = 0; i < size; ++i) {
            const std::string_view k = keys[i];
            if (k.size() == key.size() && k[0] == key[0] &&
                std::memcmp(k.data(), key.data(), k.size()) == 0) {
                return i;
            }
        }
        return size;
    }
};

// Reads the value at the current position into the field at `index`.
template <Record T>
void ReadFieldAt(Reader& r, T& rec, size_t index, const PathNode* path) {
    WithFields<T>([&](const auto&... f) {
        [[maybe_unused]] size_t i = 0;
        [[maybe_unused]] auto one = [&](const auto& field) {
            if (i++ != index) return false;
            if constexpr (std::remove_cvref_t<decltype(field)>::policy != Policy::Lifted) {
                PathNode node{path, field.key};
                ReadValue(r, rec.*(field.member), &node);
            }
            return true;
        };
        static_cast<void>((one(f) || ...));
    });
}

template <Record T>
void ReadRecordHere(Reader& r, T& rec, const PathNode* path) {
    const Token& open = r.Peek();
    if (open.kind != TokenKind::BeginObject) r.FailType(open, "object", path, RecordName<T>());
    r.Take();
    const DecodeOptions& opts = r.Options();
    std::string scratch;
    size_t hint = 0;
    while (r.Peek().kind != TokenKind::EndObject) {
        const Token& keyToken = r.Take();
        std::string_view key = r.StringView(keyToken, scratch);
        if constexpr (KeyTable<T>::usable) {
            const size_t i = KeyTable<T>::Find(key, hint);
            if (i < KeyTable<T>::size) {
                hint = i + 1;
                ReadFieldAt(r, rec, i, path);
                continue;
            }
        } else {
            if (MatchFieldHere(r, rec, key, path, true)) continue;
        }
        if (!opts.exactCase && MatchFieldHere(r, rec, key, path, false)) continue;
        if (!opts.ignoreUnknownKeys) {
            r.FailUnknown(keyToken, key, path,
                          opts.exactCase ? MatchingKeyHere<T>(key, false) : std::string_view());
        }
        r.Skip();
    }
    r.Take();
}

}  // namespace detail

// The declared key that `key` matches (exactly, or without regard to case),
// looking into lifted records; empty when none does.
template <Record T>
std::string_view MatchingKey(std::string_view key, bool exact) {
    if constexpr (DefinedRecord<T>) {
        return QvJsonMatchingKey(static_cast<const T*>(nullptr), key, exact);
    } else {
        return detail::MatchingKeyHere<T>(key, exact);
    }
}

// Reads the value of `key` into its field when the record (or a lifted one) declares it.
template <Record T>
bool MatchField(Reader& r, T& rec, std::string_view key, const PathNode* path, bool exact) {
    if constexpr (DefinedRecord<T>) {
        return QvJsonMatchField(r, rec, key, path, exact);
    } else {
        return detail::MatchFieldHere(r, rec, key, path, exact);
    }
}

template <Record T>
void ReadRecord(Reader& r, T& rec, const PathNode* path) {
    if constexpr (DefinedRecord<T>) {
        QvJsonReadRecord(r, rec, path);
    } else {
        detail::ReadRecordHere(r, rec, path);
    }
}

template <class T>
void ReadValue(Reader& r, T& v, const PathNode* path) {
    [[maybe_unused]] const Token& t = r.Peek();
    if constexpr (HasCodec<T>) {
        Codec<T>::Read(r, v, path);
    } else if constexpr (std::is_same_v<T, Value>) {
        ReadJsonValue(r, v);
    } else if constexpr (std::is_same_v<T, Raw>) {
        v.text.clear();
        r.AppendCompact(v.text);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (t.kind == TokenKind::Null) {
            r.Take();
            v.reset();
            return;
        }
        if (!v) v.emplace();
        ReadValue(r, *v, path);
    } else if constexpr (detail::IsTri<T>::value) {
        if (t.kind == TokenKind::Null) {
            r.Take();
            v.SetNull();
            return;
        }
        v.state = TriState::Value;
        ReadValue(r, v.value, path);
    } else if constexpr (detail::IsVector<T>::value) {
        using U = typename T::value_type;
        if (t.kind == TokenKind::Null) {
            r.Take();
            v.clear();
            return;
        }
        if (t.kind != TokenKind::BeginArray) r.FailType(t, "array", path);
        const size_t count = r.Take().length;
        v.clear();
        v.resize(count);
        for (size_t i = 0; i < count; ++i) {
            PathNode node{path, {}, i, true};
            if constexpr (std::is_same_v<U, bool>) {
                bool item = false;
                ReadValue(r, item, &node);
                v[i] = item;
            } else {
                ReadValue(r, v[i], &node);
            }
        }
        r.Take();
    } else if constexpr (detail::IsStringMap<T>::value) {
        using U = typename T::mapped_type;
        if (t.kind == TokenKind::Null) {
            r.Take();
            v.clear();
            return;
        }
        if (t.kind != TokenKind::BeginObject) r.FailType(t, "object", path);
        r.Take();
        while (r.Peek().kind != TokenKind::EndObject) {
            std::string key;
            r.ReadString(r.Take(), key);
            PathNode node{path, key};
            U item{};
            ReadValue(r, item, &node);
            v.insert_or_assign(std::move(key), std::move(item));
        }
        r.Take();
    } else {
        // A null leaves scalars and records as they are.
        if (t.kind == TokenKind::Null) {
            r.Take();
            return;
        }
        if constexpr (std::is_same_v<T, bool>) {
            if (t.kind != TokenKind::True && t.kind != TokenKind::False) r.FailType(t, "bool", path);
            v = r.Take().kind == TokenKind::True;
        } else if constexpr (detail::kIsInteger<T>) {
            if (t.kind != TokenKind::Number || (t.flags & (kFraction | kExponent)) != 0 ||
                !ParseInteger(r.Text(t), v)) {
                r.FailType(t, detail::IntegerWord<T>(), path);
            }
            r.Take();
        } else if constexpr (std::is_same_v<T, double>) {
            if (t.kind != TokenKind::Number || !ParseFloat(r.Text(t), v)) r.FailType(t, "float64", path);
            r.Take();
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (t.kind != TokenKind::String) r.FailType(t, "string", path);
            r.ReadString(r.Take(), v);
        } else if constexpr (std::is_same_v<T, Number>) {
            // Like a number, a string holding one is taken as its text.
            if (t.kind == TokenKind::Number) {
                v = Number(std::string(r.Text(r.Take())));
                return;
            }
            if (t.kind == TokenKind::String) {
                std::string text;
                r.ReadString(t, text);
                if (IsNumberText(text)) {
                    r.Take();
                    v = Number(std::move(text));
                    return;
                }
            }
            r.FailType(t, "number", path);
        } else if constexpr (Record<T>) {
            ReadRecord(r, v, path);
        } else {
            static_assert(
                detail::kAlwaysFalse<T>,
                "json: no JSON form for this type (declare QV_JSON_FIELDS, specialise json::Codec, or "
                "hold enumerations as std::string)");
        }
    }
}

// ---- entry points ---------------------------------------------------------

// Appends the JSON form of `v` to `out`.
template <class T>
void Append(std::string& out, const T& v, const WriteOptions& options = {}) {
    Writer w(out, options);
    WriteValue(w, v);
}

// The JSON form of `v`. Throws Error (Unsupported) for NaN, infinities and malformed exact numbers.
template <class T>
std::string Marshal(const T& v, const WriteOptions& options = {}) {
    // Outputs of one type tend to be alike in size: start from the last one's.
    static thread_local size_t sizeHint = 64;
    std::string out;
    out.reserve(sizeHint);
    Append(out, v, options);
    sizeHint = std::clamp<size_t>(out.size() + out.size() / 8, 64, 1 << 16);
    return out;
}

// Reads one JSON value into `out` (see json.hpp for the rules). Throws Error.
template <class T>
void DecodeInto(std::string_view input, T& out, const DecodeOptions& options = Strict) {
    Reader r(input, options);
    if (!r.HasValue()) return;
    ReadValue(r, out, nullptr);
    r.Finish();
}

template <class T>
T Decode(std::string_view input, const DecodeOptions& options = Strict) {
    T out{};
    DecodeInto(input, out, options);
    return out;
}

// Any JSON value, numbers kept as their text.
inline Value Parse(std::string_view input, const DecodeOptions& options = Strict) {
    return Decode<Value>(input, options);
}

}  // namespace qv::base::json

// ---- the declaration macro ------------------------------------------------

#define QV_JSON_PARENS_ ()
#define QV_JSON_EXPAND_(...) \
    QV_JSON_EXPAND4_(QV_JSON_EXPAND4_(QV_JSON_EXPAND4_(QV_JSON_EXPAND4_(__VA_ARGS__))))
#define QV_JSON_EXPAND4_(...) \
    QV_JSON_EXPAND3_(QV_JSON_EXPAND3_(QV_JSON_EXPAND3_(QV_JSON_EXPAND3_(__VA_ARGS__))))
#define QV_JSON_EXPAND3_(...) \
    QV_JSON_EXPAND2_(QV_JSON_EXPAND2_(QV_JSON_EXPAND2_(QV_JSON_EXPAND2_(__VA_ARGS__))))
#define QV_JSON_EXPAND2_(...) \
    QV_JSON_EXPAND1_(QV_JSON_EXPAND1_(QV_JSON_EXPAND1_(QV_JSON_EXPAND1_(__VA_ARGS__))))
#define QV_JSON_EXPAND1_(...) __VA_ARGS__
#define QV_JSON_FOR_EACH_(macro, ...) \
    __VA_OPT__(QV_JSON_EXPAND_(QV_JSON_FOR_EACH_HELPER_(macro, __VA_ARGS__)))
#define QV_JSON_FOR_EACH_HELPER_(macro, a1, ...) \
    macro(a1) __VA_OPT__(, QV_JSON_FOR_EACH_AGAIN_ QV_JSON_PARENS_(macro, __VA_ARGS__))
#define QV_JSON_FOR_EACH_AGAIN_() QV_JSON_FOR_EACH_HELPER_
#define QV_JSON_HEAD_(member, ...) member
#define QV_JSON_TAIL_(member, ...) __VA_ARGS__
#define QV_JSON_FIELD_(spec) ::qv::base::json::Field(&QvSelf::QV_JSON_HEAD_ spec, QV_JSON_TAIL_ spec)

// Declares the JSON fields of a record, in the order they are written. Place it
// right after the struct, in the same namespace. Each entry is
//   (Member, "key")               default policy
//   (Member, "key", OmitEmpty)    or NeverNull
//   (Member, Lifted)              the fields of an embedded record at this level
// Members left out of the list are not serialised. It also declares the
// record's encoder and decoders, which QV_JSON_DEFINE(Type) defines.
#define QV_JSON_FIELDS(Type, ...)                                                               \
    [[maybe_unused]] constexpr ::std::string_view QvJsonName(const Type*) {                     \
        return #Type;                                                                           \
    }                                                                                           \
    template <class QvFn>                                                                       \
    constexpr decltype(auto) QvJsonFields(const Type*, QvFn&& fn) {                             \
        using QvSelf [[maybe_unused]] = ::qv::base::json::detail::DependentType<Type, QvFn>;    \
        using namespace ::qv::base::json::policies;                                             \
        return fn(QV_JSON_FOR_EACH_(QV_JSON_FIELD_, __VA_ARGS__));                              \
    }                                                                                           \
    void QvJsonWriteFields(::qv::base::json::Writer&, const Type&);                             \
    void QvJsonReadRecord(::qv::base::json::Reader&, Type&, const ::qv::base::json::PathNode*); \
    bool QvJsonMatchField(::qv::base::json::Reader&, Type&, ::std::string_view,                 \
                          const ::qv::base::json::PathNode*, bool);                             \
    ::std::string_view QvJsonMatchingKey(const Type*, ::std::string_view, bool);

// Compiles the encoder and decoders of a record declared with QV_JSON_FIELDS.
// Exactly one source file holds it for each record, in the record's namespace,
// after the types of its members have their JSON forms (Codec specialisations).
#define QV_JSON_DEFINE(Type)                                                                                 \
    [[maybe_unused]] void QvJsonWriteFields(::qv::base::json::Writer& w, const Type& v) {                    \
        ::qv::base::json::detail::WriteFieldsHere(w, v);                                                     \
    }                                                                                                        \
    [[maybe_unused]] void QvJsonReadRecord(::qv::base::json::Reader& r, Type& v,                             \
                                           const ::qv::base::json::PathNode* path) {                         \
        ::qv::base::json::detail::ReadRecordHere(r, v, path);                                                \
    }                                                                                                        \
    [[maybe_unused]] bool QvJsonMatchField(::qv::base::json::Reader& r, Type& v, ::std::string_view key,     \
                                           const ::qv::base::json::PathNode* path, bool exact) {             \
        return ::qv::base::json::detail::MatchFieldHere(r, v, key, path, exact);                             \
    }                                                                                                        \
    [[maybe_unused]] ::std::string_view QvJsonMatchingKey(const Type*, ::std::string_view key, bool exact) { \
        return ::qv::base::json::detail::MatchingKeyHere<Type>(key, exact);                                  \
    }
