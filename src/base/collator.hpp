#pragma once

// Collation of UTF-8 texts by a language's rules (ICU). ICU's collation
// library keeps about 1 MB resident once loaded and few requests sort text,
// so it is loaded on the first collator made and stays loaded after.

#include <optional>
#include <string_view>

struct UCollator;

namespace qv::base {

class Collator {
public:
    // Tertiary strength: accents and case tell texts apart after the letters.
    // Valid() is false when ICU cannot give one for `locale` ("es").
    explicit Collator(const char* locale);
    ~Collator();
    Collator(const Collator&) = delete;
    Collator& operator=(const Collator&) = delete;

    bool Valid() const { return collator_ != nullptr; }
    // Below, equal to or above zero as `a` sorts before, with or after `b`;
    // nullopt when the collator is not valid or fails.
    std::optional<int> Compare(std::string_view a, std::string_view b) const;

private:
    UCollator* collator_ = nullptr;
};

}  // namespace qv::base
