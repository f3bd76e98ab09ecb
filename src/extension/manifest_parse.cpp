// Reading manifest.json: byte-order mark, UTF-8, the strict scan against the
// key tree, the typed decode, then the rule book.

#include <array>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "extension/manifest.hpp"
#include "extension/manifest_rules.hpp"

namespace qv::extension {

namespace json = base::json;

namespace {

// Levels of nesting, the root object being level 1, so a 17th is refused. It stays under the 64
// given to the tokenizer and the decoder, so the scan's own message, which carries the path, comes
// first.
constexpr size_t kMaxDepth = 16;
// Measured in bytes on the unescaped key: 200 two-byte letters make 400 and are refused.
constexpr size_t kMaxKeyBytes = 256;

// ---- the key tree -------------------------------------------------------------

struct KeyNode {
    // Keyed takes only the listed keys, FreeTyped takes any key and checks each value against
    // elem, List does the same for its items, and below a Leaf no key is looked up.
    enum class Kind : uint8_t { Keyed, FreeTyped, List, Leaf };
    Kind kind = Kind::Leaf;
    std::vector<std::pair<std::string_view, const KeyNode*>> keys;  // Keyed
    const KeyNode* elem = nullptr;                                  // FreeTyped, List

    bool IsObject() const { return kind == Kind::Keyed || kind == Kind::FreeTyped; }
};

using json::detail::IsOptional;
using json::detail::IsStringMap;
using json::detail::IsVector;

// The tree follows the records' own JSON tables, so a key the decoder knows is
// exactly a key the scan accepts.
class KeyTree {
public:
    KeyTree() { root_ = Of<Manifest>(); }
    const KeyNode* Root() const { return root_; }

private:
    // Walks the types, not a document. Each use of a record gets nodes of its own, so a record
    // type that contained itself, even through a list, would recurse without end.
    template <class T>
    const KeyNode* Of() {
        // An optional adds no level: its key is looked up as if the value were always there.
        if constexpr (IsOptional<T>::value) {
            return Of<typename T::value_type>();
        } else if constexpr (IsVector<T>::value) {
            return Make(KeyNode::Kind::List, Of<typename T::value_type>());
        } else if constexpr (IsStringMap<T>::value) {
            return Make(KeyNode::Kind::FreeTyped, Of<typename T::mapped_type>());
        } else if constexpr (json::Record<T> && !std::is_same_v<T, json::Value>) {
            // The reference must outlive the nested calls made through AddKey, which append more
            // nodes to the same list.
            KeyNode& node = nodes_.emplace_back();
            node.kind = KeyNode::Kind::Keyed;
            json::WithFields<T>([&](const auto&... f) { (AddKey(node, f), ...); });
            return &node;
        } else {
            // Scalars and free-form json::Value share this one node. An object found under it is
            // still scanned for repeated keys and nulls, but its key names are not judged.
            return &leaf_;
        }
    }

    template <class F>
    void AddKey(KeyNode& node, const F& f) {
        static_assert(F::policy != json::Policy::Lifted, "manifest records lift no fields");
        node.keys.emplace_back(f.key, Of<typename F::Member>());
    }

    const KeyNode* Make(KeyNode::Kind kind, const KeyNode* elem) {
        KeyNode& node = nodes_.emplace_back();
        node.kind = kind;
        node.elem = elem;
        return &node;
    }

    // A list, because nodes point at each other and appending to a vector would move them.
    std::list<KeyNode> nodes_;
    KeyNode leaf_;
    const KeyNode* root_ = nullptr;
};

// The function-local static is built once even when threads race for it, and it is only read
// afterwards, so scans can share it without a lock.
const KeyTree& Tree() {
    static const KeyTree tree;
    return tree;
}

// Built when the program starts, so no reading pays for it.
[[maybe_unused]] const KeyTree& kTreeAtStart = Tree();

// ---- the strict scan ----------------------------------------------------------

class Scanner {
public:
    Scanner(std::string_view data, IssueList& issues)
        : tz_(data, json::TokenizerOptions{.maxDepth = 64}), issues_(issues) {}

    // Takes the first token without Next, since empty input has a message of its own that Next
    // would report as a syntax error.
    void Run() {
        json::Token t;
        try {
            t = tz_.Next();
        } catch (const json::Error& e) {
            if (e.Kind() == json::ErrorKind::Empty) {
                issues_.Add("invalid-json", "manifest.json", "manifest.json está vacío");
            } else {
                Syntax(e);
            }
            return;
        }
        if (t.kind != json::TokenKind::BeginObject) {
            issues_.Add("invalid-json", "manifest.json", "el manifest debe ser un objeto JSON");
            return;
        }
        ReadObject(Tree().Root(), 1);
        // After a stop the tokenizer stands in the middle of the document, so whatever follows
        // would be wrongly reported as trailing data.
        if (stop_) return;
        bool trailing = false;
        try {
            trailing = tz_.Next().kind != json::TokenKind::End;
        } catch (const json::Error&) {
            trailing = true;  // bytes after the object that do not form a value
        }
        if (trailing)
            issues_.Add("trailing-data", "manifest.json", "hay datos después del objeto del manifest");
    }

private:
    void Syntax(const json::Error& e) {
        issues_.Addf("invalid-json", "manifest.json", "JSON inválido: %v", e);
        stop_ = true;
    }

    // False means the issue is already recorded and stop_ is set, so callers just return and the
    // recursion unwinds.
    bool Next(json::Token& t) {
        try {
            t = tz_.Next();
            return true;
        } catch (const json::Error& e) {
            Syntax(e);
            return false;
        }
    }

    // Reads the members of an object whose "{" was taken; `node` is null for an
    // object whose keys are not examined.
    void ReadObject(const KeyNode* node, size_t depth) {
        // A keyed node picks the child by name; a free-typed one gives every key the same child.
        // Under "fields", for example, any entity name is accepted here and its value is read as a
        // list of fields.
        const bool keyed = node != nullptr && node->kind == KeyNode::Kind::Keyed;
        const KeyNode* typed =
            node != nullptr && node->kind == KeyNode::Kind::FreeTyped ? node->elem : nullptr;
        std::vector<std::string_view> seen;
        std::unordered_set<std::string_view> seenSet;
        // Holds unescaped keys, because seen and seenSet store only views. A list never moves its
        // strings, while a growing vector would move short ones and leave those views dangling.
        std::list<std::string> owned;
        std::string scratch;
        json::Token t;
        while (true) {
            if (!Next(t)) return;
            if (t.kind == json::TokenKind::EndObject) return;
            std::string_view key = tz_.Text(t);
            if (t.flags & json::kHasEscape) {
                scratch.clear();
                json::AppendUnescaped(scratch, key, t.flags);
                key = owned.emplace_back(std::move(scratch));
            }
            // Tested before the key joins path_, so the issue names the enclosing object and the
            // oversized key never reaches a message.
            if (key.size() > kMaxKeyBytes) {
                issues_.Addf("unknown-key", path_, "hay una clave de más de %d caracteres", kMaxKeyBytes);
                stop_ = true;
                return;
            }
            // Cutting path_ back to this length after the value restores the parent's path for the
            // next member.
            const size_t mark = path_.size();
            if (!path_.empty()) path_ += '.';
            path_.append(key);

            // A repeat is reported but its value is still scanned, so issues inside it come out in
            // the same reading.
            if (Seen(key, seen, seenSet)) {
                issues_.Addf("duplicate-key", path_, "la clave «%s» está repetida", printable(key));
            }
            const KeyNode* child = typed;
            if (keyed) {
                child = Find(*node, key);
                // The child stays null, so the value below an unknown key is still read to its end
                // without reporting each nested key as unknown too.
                if (child == nullptr) UnknownKey(*node, key);
            }
            ReadValue(child, depth);
            path_.resize(mark);
            if (stop_) return;
        }
    }

    static bool Seen(std::string_view key, std::vector<std::string_view>& seen,
                     std::unordered_set<std::string_view>& seenSet) {
        // Small objects are searched linearly and need no hashing. The 16th distinct key copies
        // all of them into the set; from the 17th on only the set is asked, and seen stops
        // growing.
        constexpr size_t kLinear = 16;
        if (seen.size() < kLinear) {
            for (std::string_view k : seen) {
                if (k == key) return true;
            }
            seen.push_back(key);
            if (seen.size() == kLinear) seenSet.insert(seen.begin(), seen.end());
            return false;
        }
        return !seenSet.insert(key).second;
    }

    static const KeyNode* Find(const KeyNode& node, std::string_view key) {
        for (const auto& [k, child] : node.keys) {
            if (k == key) return child;
        }
        return nullptr;
    }

    void UnknownKey(const KeyNode& node, std::string_view key) {
        if (issues_.Full()) return;
        // Runs after the exact search failed, so a match here differs only in case: "Sdk" is
        // answered with the spelling "sdk".
        for (const auto& entry : node.keys) {
            if (base::EqualFold(entry.first, key)) {
                issues_.Addf("wrong-key-case", path_,
                             "la clave «%s» se escribe «%s» (se distinguen mayúsculas y minúsculas)",
                             printable(key), entry.first);
                return;
            }
        }
        issues_.Addf("unknown-key", path_, "la clave «%s» no existe en el manifest", printable(key));
    }

    void ReadValue(const KeyNode* node, size_t depth) {
        json::Token t;
        if (Next(t)) ReadValue(t, node, depth);
    }

    // Takes a token already read, because ReadList must look at it first to tell an item from the
    // closing bracket.
    void ReadValue(const json::Token& t, const KeyNode* node, size_t depth) {
        switch (t.kind) {
            case json::TokenKind::Null:
                issues_.Add("null-not-allowed", path_, "no puede ser null: omite la clave");
                return;
            case json::TokenKind::BeginObject:
            case json::TokenKind::BeginArray:
                break;
            default:
                // Scalars pass whatever the node expects; a wrong type is left to the typed
                // decode.
                return;
        }
        // depth is the level of the container holding this value, so at 16 the one opening here
        // would be the 17th. Stopping also bounds the recursion.
        if (depth >= kMaxDepth) {
            issues_.Addf("too-deep", path_, "el manifest está anidado a más de %d niveles", kMaxDepth);
            stop_ = true;
            return;
        }
        if (t.kind == json::TokenKind::BeginObject) {
            // When the shape does not fit the node, such as an object where a list belongs, the
            // keys go unexamined and the decode reports the type, instead of every key being
            // called unknown.
            ReadObject(node != nullptr && node->IsObject() ? node : nullptr, depth + 1);
        } else {
            ReadList(node != nullptr && node->kind == KeyNode::Kind::List ? node->elem : nullptr, depth + 1);
        }
    }

    // Items extend the path without a dot, giving paths such as entities[0].fields[2].
    void ReadList(const KeyNode* elem, size_t depth) {
        json::Token t;
        for (size_t i = 0;; ++i) {
            if (!Next(t) || t.kind == json::TokenKind::EndArray) return;
            const size_t mark = path_.size();
            path_ += '[';
            path_ += std::to_string(i);
            path_ += ']';
            ReadValue(t, elem, depth);
            path_.resize(mark);
            if (stop_) return;
        }
    }

    json::Tokenizer tz_;
    IssueList& issues_;
    std::string path_;
    // Set by a syntax error, an oversized key or excess depth; every loop checks it after reading
    // a value and returns. Other issues leave it unset, so one scan can collect many.
    bool stop_ = false;
};

// ---- the typed decode -------------------------------------------------------------

bool IsManifestRecord(std::string_view name) {
    // Records of the domain model, which ExpectedType names in the message. Any other record is
    // called just an object.
    static constexpr std::array<std::string_view, 9> kDomain = {
        "EntitySchema", "EntityField",   "EntityIndex",         "ExportSpec",        "ExportField",
        "ImportSpec",   "WidgetSetting", "WidgetSettingOption", "WidgetSettingWhen",
    };
    for (std::string_view d : kDomain) {
        if (d == name) return false;
    }
    return true;
}

// The text enumeration of the domain model that holds the value at `path`,
// or empty: the field types of entity schemas and of exported functions.
std::string_view EnumerationAt(const std::vector<json::PathStep>& path) {
    // Five steps in the pattern key, index, key, index, key: entities[0].fields[1].type is
    // "entities", 0, "fields", 1, "type".
    if (path.size() != 5 || path[0].isIndex || !path[1].isIndex || path[2].isIndex || !path[3].isIndex ||
        path[4].isIndex || path[4].key != "type") {
        return {};
    }
    if (path[0].key == "entities" && path[2].key == "fields") return "EntityFieldType";
    if (path[0].key == "exports" && (path[2].key == "input" || path[2].key == "output"))
        return "ExportFieldType";
    return {};
}

// What a mistyped value should have been, in the words of the messages.
std::string ExpectedType(const json::Error& e) {
    const std::string& want = e.Expected();
    // Comes before the tests on want, so a number given as a field type is answered with the
    // enumeration's name and not with "un texto".
    if (std::string_view enumeration = EnumerationAt(e.Path()); !enumeration.empty()) {
        return std::string(enumeration);
    }
    if (want == "array") return "una lista";
    if (want == "object") {
        if (e.Record().empty() || IsManifestRecord(e.Record())) return "un objeto";
        return e.Record();
    }
    if (want == "string") return "un texto";
    if (want == "bool") return "verdadero o falso";
    // The prefixes cover every integer width, such as int64 or uint32.
    if (want.starts_with("int") || want.starts_with("uint")) return "un número entero";
    return want;
}

}  // namespace

// Each stage runs only when the one before found nothing, since the scan needs valid UTF-8 and the
// decode needs a document that passed the scan. Input problems come back as issues, not as
// exceptions.
ManifestReading parseManifest(std::string_view data, Reading reading) {
    ManifestReading out{.Issues = IssueList(reading), .Manifest = std::nullopt};
    IssueList& issues = out.Issues;
    // Tested before the encoding because these three bytes are themselves valid UTF-8 and would
    // pass the next check.
    if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") {
        issues.Add(
            "bom-not-allowed", "manifest.json",
            "manifest.json no debe empezar con BOM (marca de orden de bytes): guárdalo como UTF-8 sin BOM");
        return out;
    }
    if (!base::ValidUTF8(data)) {
        issues.Add("invalid-utf8", "manifest.json", "manifest.json no es UTF-8 válido");
        return out;
    }
    // The scan comes first because it can gather many issues with their paths, while the decode
    // ends at its first exception.
    Scanner(data, issues).Run();
    if (!issues.Empty()) return out;

    Manifest m;
    try {
        json::DecodeInto(data, m, json::DecodeOptions{.exactCase = true, .maxDepth = 64});
    } catch (const json::Error& e) {
        if (e.Kind() == json::ErrorKind::Type) {
            issues.Addf("invalid-type", e.PathText(json::PathStyle::Dots),
                        "tiene el tipo incorrecto: se esperaba %s", ExpectedType(e));
        } else {
            issues.Addf("invalid-json", "manifest.json", "JSON inválido: %v", e);
        }
        return out;
    }
    validate(m, issues);
    // Handed over even when the rules added issues, so a present manifest does not mean a valid
    // one: callers must look at Issues as well.
    out.Manifest = std::move(m);
    return out;
}

Manifest ParseManifest(std::string_view data) {
    // Reads with the lenient text rules for stored manifests and turns any issue into an
    // exception, so what it returns has passed every rule that applies to that reading.
    ManifestReading r = parseManifest(data, Reading::Stored);
    if (!r.Issues.Empty() || !r.Manifest) throw ValidationError(r.Issues.Take());
    return std::move(*r.Manifest);
}

}  // namespace qv::extension
