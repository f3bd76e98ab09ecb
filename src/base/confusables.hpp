#pragma once

// Unicode's confusables data (UTS #39), through ICU's spoof checker: the
// skeleton of a text, under which texts that look alike are the same (such
// as "jefa" written with a Cyrillic "а" or in mathematical letters), and
// whether two texts look alike across scripts. ICU keeps the checker in its
// internationalisation library, which is loaded on the first call that needs
// it (as collator.hpp does) and stays loaded after.

#include <string>
#include <string_view>

namespace qv::base {

// The skeleton of UTF-8 `text`. Throws base::Error when ICU cannot be loaded
// or fails: a skeleton has no stand-in that would compare the same.
std::string Skeleton(std::string_view text);

// Whether `a` and `b` have one skeleton while no script holds both (their
// resolved script sets do not meet): a mixed-script confusable ("jefа" with
// a Cyrillic "а" beside "jefa") or a whole-script one ("ѕсоре" in Cyrillic
// letters beside "scope"). Look-alikes that one script writes ("rn" and
// "m", "1" and "l") are not. Throws as Skeleton does.
bool ConfusableAcrossScripts(std::string_view a, std::string_view b);

}  // namespace qv::base
