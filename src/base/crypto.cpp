/*
 * Wraps OpenSSL's random, digest and HMAC calls and does hex and Base64 by hand, with binary data
 * held in std::string. A failing OpenSSL call ends the process through Fatal, so those functions
 * have no error result, while malformed Base64 text comes back as nullopt. Both Base64 directions
 * split the encoding into two questions, which alphabet and whether padded, and the decode tables
 * are built from the same alphabets at compile time, so the two directions cannot drift apart.
 */
#include "base/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qv::base {

namespace {

[[noreturn]] void Fatal(const char* what) {
    std::fprintf(stderr, "fatal: %s\n", what);
    std::abort();
}

unsigned char* Bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}
const unsigned char* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<int8_t, 256>;

// Inverts an alphabet: a character's byte value indexes its 6-bit value, and -1 marks bytes
// outside the alphabet. In the standard table 'A' gives 0, 'a' 26 and '/' 63.
constexpr DecodeTable MakeDecodeTable(std::string_view alphabet) {
    DecodeTable table{};
    table.fill(-1);
    for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = int8_t(i);
    return table;
}

constexpr DecodeTable kStdTable = MakeDecodeTable(kStdAlphabet);
constexpr DecodeTable kURLTable = MakeDecodeTable(kURLAlphabet);

bool IsURL(Base64Encoding enc) {
    return enc == Base64Encoding::URL || enc == Base64Encoding::RawURL;
}
bool IsPadded(Base64Encoding enc) {
    return enc == Base64Encoding::Std || enc == Base64Encoding::URL;
}

}  // namespace

std::string RandomBytes(size_t n) {
    std::string out(n, '\0');
    for (size_t done = 0; done < n;) {
        // RAND_bytes takes an int length, so a larger request is filled in pieces of at most
        // INT_MAX bytes.
        int chunk = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
        if (RAND_bytes(Bytes(out) + done, chunk) != 1) Fatal("the system's random source failed");
        done += static_cast<size_t>(chunk);
    }
    return out;
}

std::string SHA256(std::string_view data) {
    std::string out(32, '\0');
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), Bytes(out), &len, EVP_sha256(), nullptr) != 1 || len != 32) {
        Fatal("SHA-256 failed");
    }
    return out;
}

std::string SHA256Hex(std::string_view data) {
    return HexEncode(SHA256(data));
}

std::string HMACSHA256(std::string_view key, std::string_view data) {
    std::string out(32, '\0');
    unsigned int len = 0;
    // A null key pointer would make OpenSSL refuse an empty key.
    static const unsigned char kEmpty = 0;
    const unsigned char* keyBytes = key.empty() ? &kEmpty : Bytes(key);
    if (HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), Bytes(data), data.size(), Bytes(out),
             &len) == nullptr ||
        len != 32) {
        Fatal("HMAC-SHA256 failed");
    }
    return out;
}

std::string HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High half first, so byte 0xAF becomes "af". The loop variable is unsigned, which keeps
        // the shifted index within 0 to 15.
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0xF]);
    }
    return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Two empty views are equal without a call, since their data pointers may be null.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Base64Encode(std::string_view bytes, Base64Encoding enc) {
    std::string_view alphabet = IsURL(enc) ? kURLAlphabet : kStdAlphabet;
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes reserve 8. Unpadded output may need
    // less.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts through uint8_t stop a byte such as 0xFB from being sign-extended, which would
        // push v >> 18 past 63. "foo" is 0x666F6F, split into 25, 38, 61, 47, giving "Zm9v".
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                     uint32_t(uint8_t(bytes[i + 2]));
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // One byte left over yields two characters and two bytes yield three, with the absent low bits
    // zero. "f" becomes 0x660000, so 25 and 32, "Zg", then "==" when padded.
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (IsPadded(enc)) out.append(rest == 1 ? "==" : "=");
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text, Base64Encoding enc) {
    const DecodeTable& table = IsURL(enc) ? kURLTable : kStdTable;
    size_t dataLen = text.size();
    if (IsPadded(enc)) {
        if (text.size() % 4 != 0) return std::nullopt;
        // At most two "=" and only at the very end; any other "=" is refused
        // below as a character outside the alphabet.
        for (int k = 0; k < 2 && dataLen > 0 && text[dataLen - 1] == '='; ++k) --dataLen;
    }
    // A lone last character carries 6 bits, too few for a byte. Padded text cannot get here with
    // that remainder; unpadded text can.
    if (dataLen % 4 == 1) return std::nullopt;

    std::string out;
    out.reserve(dataLen / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < dataLen; ++i) {
        // The unsigned cast keeps non-ASCII bytes from indexing before the table.
        int8_t v = table[static_cast<unsigned char>(text[i])];
        if (v < 0) return std::nullopt;
        // Old bits shifted out of the top of acc were already written, so their loss is harmless;
        // bits counts those still pending. For "Zg", 25 then 32 gives 1632 with 12 bits, and 1632
        // >> 4 is 102, "f".
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Requiring zero leftovers gives a byte string a single accepted spelling per encoding. "Zh"
    // leaves the four bits 0001 and is refused; otherwise it would decode to "f" just as "Zg"
    // does.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace qv::base
