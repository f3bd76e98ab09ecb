/*
 * Delegates both conversions to base and adds one check of its own: UTF-8 text holding a NUL is
 * rejected before converting.
 */
#include "nativeui/utf16.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"

namespace qv::nativeui {

std::u16string ToUTF16(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) throw base::Error("el texto contiene un carácter NUL");
    return base::ToUTF16(text);
}

std::string FromUTF16(std::u16string_view text) {
    return base::FromUTF16(text);
}

}  // namespace qv::nativeui
