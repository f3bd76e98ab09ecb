#pragma once

// The variation sequences Unicode defines: a base character followed by a
// variation selector that picks one of its shapes. ICU carries no data for
// them, so they come from the Unicode Character Database's own files, carried
// in the program: StandardizedVariants.txt (the Mongolian positional forms,
// the CJK compatibility ideographs, some mathematical symbols...) and
// emoji-variation-sequences.txt (text or emoji style of a symbol, "☕︎" and
// "☕️"). Any other variation selector changes nothing anyone sees.

#include <vector>

namespace qv::base {

enum class VariationKind : unsigned char { None, Standardized, Emoji };

struct VariationSequence {
    char32_t base;
    char32_t selector;
    VariationKind kind;
};

// The database's Variation_Selector: U+180B..U+180D, U+180F, U+FE00..U+FE0F
// and U+E0100..U+E01EF.
bool IsVariationSelector(char32_t c);

// Which kind of sequence `base` followed by `selector` is, None when Unicode
// defines no such sequence.
VariationKind VariationSequenceKind(char32_t base, char32_t selector);

// Every sequence of both files, ordered by base, then selector.
const std::vector<VariationSequence>& VariationSequences();

}  // namespace qv::base
