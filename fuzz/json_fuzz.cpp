// The JSON layer on any bytes: every reader reads them or refuses them with
// json::Error, the readers agree on what is JSON, and what they read writes
// back to text that reads the same.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "support.hpp"

namespace json = qv::base::json;

using qv::fuzz::require;

namespace {

// A mix of the field shapes the readers must handle. Children holds Probe again, so nested input
// sends the decoder back through the same type as deep as the input goes.
struct Probe {
    std::string Name;
    int64_t Count = 0;
    double Ratio = 0;
    bool On = false;
    std::optional<std::vector<int>> Sizes;
    std::map<std::string, Probe> Children;
    json::Tri<std::string> Note;
    json::Number Exact;
    json::Raw Extra;
    json::Value Any;
};
QV_JSON_FIELDS(Probe, (Name, "name"), (Count, "count", OmitEmpty), (Ratio, "ratio"), (On, "on"),
               (Sizes, "sizes"), (Children, "children", OmitEmpty), (Note, "note"), (Exact, "exact"),
               (Extra, "extra"), (Any, "any"))
QV_JSON_DEFINE(Probe)

template <class F>
bool reads(F&& fn) {
    // Only json::Error counts as a refusal. Anything else thrown by fn passes through and ends the
    // run as a failure.
    try {
        fn();
        return true;
    } catch (const json::Error&) {
        return false;  // a refusal: what the readers owe bad input
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    std::string once;
    // Marshal runs inside the same guard, so a value that parses but can't be written makes parsed
    // false and fails the check against Valid.
    const bool parsed = reads([&] { once = json::Marshal(json::Parse(in)); });
    require(parsed == json::Valid(in));
    if (parsed) {
        // Compared with the first written text, not with the input, whose spacing may differ. No
        // guard here: a refusal of the writer's own output is a failure.
        require(json::Marshal(json::Parse(once)) == once);
        require(json::Compact(in) == json::Compact(json::Compact(in)));
    }

    Probe probe;
    // Valid JSON may still be refused here for not fitting Probe, so the result isn't compared
    // with parsed. A half-filled probe is never used.
    if (reads([&] { json::DecodeInto(in, probe, json::Lenient); })) {
        std::string text;
        if (reads([&] { text = json::Marshal(probe); }))
            require(json::Marshal(json::Decode<Probe>(text)) == text);
    }
    reads([&] {
        // The result is dropped; only the kind of exception matters. The longest name in Probe,
        // "children", is 8 bytes, right at the key limit.
        json::Decode<Probe>(in, json::DecodeOptions{.exactCase = true,
                                                    .refuseDuplicateKeys = true,
                                                    .refuseNull = true,
                                                    .bom = json::BomRule::Refuse,
                                                    .maxDepth = 16,
                                                    .maxKeyBytes = 8,
                                                    .maxTokens = 256});
    });
    reads([&] {
        json::Tokenizer tz(in, {.maxDepth = 8, .stream = true});
        // Ends only at End or by a json::Error, so a tokenizer that stopped advancing would hang
        // the run.
        while (tz.Next().kind != json::TokenKind::End) {
        }
    });
    return 0;
}
