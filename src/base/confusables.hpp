#pragma once

// The skeleton of a text by Unicode's confusables data (UTS #39), through
// ICU's spoof checker: two texts with the same skeleton look alike, such as
// "jefa" written with a Cyrillic "а" or in mathematical letters. ICU keeps
// the checker in its internationalisation library, which is loaded on the
// first skeleton asked for (as collator.hpp does) and stays loaded after.

#include <string>
#include <string_view>

namespace qv::base {

// The skeleton of UTF-8 `text`. Throws base::Error when ICU cannot be loaded
// or fails: a skeleton has no stand-in that would compare the same.
std::string Skeleton(std::string_view text);

}  // namespace qv::base
