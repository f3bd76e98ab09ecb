#pragma once

// Text for the system's wide-character calls. Windows takes UTF-16 with a
// terminating zero, so a text holding a NUL character cannot be passed whole.

#include <string>
#include <string_view>

namespace qv::nativeui {

// The UTF-16 form of UTF-8 text (an invalid byte becomes U+FFFD). Throws
// base::Error when the text holds a NUL character.
std::u16string ToUTF16(std::string_view text);

// The UTF-8 form of UTF-16 text (an unpaired surrogate becomes U+FFFD).
std::string FromUTF16(std::u16string_view text);

}  // namespace qv::nativeui
