#include "nativeui/utf16.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"

namespace qv::nativeui {

std::u16string ToUTF16(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) throw base::Error("el texto contiene un carácter NUL");
    std::u16string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        base::Rune r = base::DecodeRune(text, pos);
        pos += r.size;
        char32_t c = r.valid ? r.value : base::kReplacementChar;
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

std::string FromUTF16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = base::kReplacementChar;
        }
        base::AppendRune(out, c);
    }
    return out;
}

}  // namespace qv::nativeui
