/*
 * Pins down which stored hashes CheckPassword accepts, which passwords HashPassword refuses, and
 * when NeedsRehash asks for a new hash. Fixed hashes from elsewhere test the reading side alone,
 * while hashes made here go through HashPassword and back into CheckPassword. Damaged hashes must
 * be refused and also be marked for replacement. Several cases guard bcrypt's two silent cuts,
 * after 72 bytes and at a NUL.
 */
#include "auth/passwords.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/crypto.hpp"

namespace qv::auth {
namespace {

// Hashes made by other bcrypt implementations: the OpenBSD/jBCrypt vectors
// ($2a$), the PHP manual's example ($2y$) and a JavaScript implementation ($2b$).
TEST(CheckPassword, AcceptsHashesOfOtherImplementations) {
    struct Case {
        std::string password;
        std::string hash;
    };
    const Case cases[] = {
        {"", "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s."},
        {"a", "$2a$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe"},
        {"abc", "$2a$06$If6bvum7DFjUnE9p2uDeDu0YHzrHM6tf.iqN8.yx.jNN1ILEf7h0i"},
        {"abcdefghijklmnopqrstuvwxyz", "$2a$06$.rCVZVOThsIa97pEDOxvGuRRgzG64bvtJ0938xuqzv18d3ZpQhstC"},
        {"~!@#$%^&*()      ~!@#$%^&*()PNBFRD",
         "$2a$06$fPIsBO8qRqkjj273rfaOI.HtSV9jLDpTbZn782DC6/t7qT67P6FfO"},
        {"rasmuslerdorf", "$2y$10$.vGA1O9wmRjrwAVXD98HNOgsNpDczlqm3Jq7KnEd1rVAGv3Fykk1a"},
        {"contraseña segura", "$2b$10$RqmLyKf5JmnC.ix6xiOs2O1ONrdDliaD9kBXNuf9e5wrbm6NFQA4m"},
        {std::string(72, 'x'), "$2b$04$h3dNIQbPnYHwR1iHYAlxsu7XiG0ui5mPbv/KcmCKiBHqHTPlO3DG."},
        {"añoñoño ñ", "$2b$05$Pm.d.a3dGfqn1PlikgH34uuSZobjn5l4EihUALZIYYdFycS9BjnJa"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(CheckPassword(c.hash, c.password)) << c.hash;
        // The wrong letter goes in front because bcrypt reads only 72 bytes. Appended to the row
        // of 72 x it would be byte 73, be ignored, and the check would succeed.
        EXPECT_FALSE(CheckPassword(c.hash, "y" + c.password)) << c.hash;
        EXPECT_FALSE(IsLegacyHash(c.hash)) << c.hash;
    }
}

TEST(CheckPassword, RefusesWhatIsNotAStandardBcryptHash) {
    // This is the hash of "a" from the test above, so a damaged copy that still reached bcrypt
    // could be tried with its true password.
    std::string good = "$2a$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe";
    // Changes one character of a copy and keeps the length at 60, so the refusal comes from that
    // character and not from the size check.
    auto with = [&](size_t pos, char c) {
        std::string h = good;
        h[pos] = c;
        return h;
    };
    struct Case {
        const char* name;
        std::string hash;
    };
    // Positions 4 and 5 hold the cost digits: 06 becomes 03 in one row and 32 in the other, just
    // outside 4 to 31. The row without a minor letter has one character added at the end, so it is
    // 60 long and fails on the position of its "$".
    const Case cases[] = {
        {"the system user's empty hash", ""},
        {"a bare prefix", "$2b$"},
        {"cut short", good.substr(0, 59)},
        {"one character more", good + "."},
        {"the buggy $2x$ variant", with(2, 'x')},
        {"no minor letter", "$2$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxea"},
        {"cost below 4", with(5, '3').replace(4, 1, "0")},
        {"cost above 31", with(4, '3').replace(5, 1, "2")},
        {"a character outside the alphabet", with(20, '+')},
        {"another crypt scheme", "$1$saltsalt$"},
        {"traditional DES crypt", "abJnggxhB/yWI"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(CheckPassword(c.hash, "a")) << c.name;
        // An account with an empty stored hash must not open with an empty password either.
        EXPECT_FALSE(CheckPassword(c.hash, "")) << c.name;
        // An unreadable hash has cost -1, which is below BcryptCost.
        EXPECT_TRUE(NeedsRehash(c.hash)) << c.name;
    }
}

TEST(CheckPassword, LegacyDigest) {
    const std::string lower = base::SHA256Hex("secreto");
    std::string upper = lower;
    // toupper is defined for unsigned char values and EOF; a plain char may be negative, hence the
    // cast.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A digest made of decimal digits alone would be equal in both cases, and the refusal of the
    // upper-case form below would prove nothing.
    ASSERT_NE(lower, upper);
    EXPECT_TRUE(CheckPassword(lower, "secreto"));
    EXPECT_FALSE(CheckPassword(lower, "Secreto"));
    // IsLegacyHash accepts both cases, but the comparison is with a lower-case digest, so this one
    // is recognised and still does not match.
    EXPECT_FALSE(CheckPassword(upper, "secreto"));
    // The legacy branch comes before the NUL check and hashes by length, so a password with a NUL
    // still matches here. The explicit 3 keeps the literal from ending at the NUL.
    EXPECT_TRUE(CheckPassword(base::SHA256Hex(std::string("a\0b", 3)), std::string("a\0b", 3)));
    EXPECT_TRUE(NeedsRehash(lower));
    EXPECT_TRUE(NeedsRehash(upper));
}

TEST(IsLegacyHash, Table) {
    const std::string hex64 = base::SHA256Hex("x");
    struct Case {
        std::string hash;
        bool legacy;
    };
    // Lengths 63 and 65 enclose the only valid one. The rows with "$", "g" and a space keep 64
    // characters, so they are refused for their content.
    const Case cases[] = {
        {hex64, true},
        {std::string(64, 'A'), true},
        {std::string(64, 'f'), true},
        {hex64.substr(0, 63), false},
        {hex64 + "a", false},
        {"$" + hex64.substr(1), false},
        {hex64.substr(0, 63) + "g", false},
        {hex64.substr(0, 63) + " ", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLegacyHash(c.hash), c.legacy) << c.hash;
}

TEST(HashPassword, LengthIsCountedInBytes) {
    const std::string accented30 = [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "ñ";
        return s;
    }();
    // Each ñ takes two bytes in UTF-8; if the source were compiled in another encoding, the
    // lengths below would mean something else.
    ASSERT_EQ(accented30.size(), 60u);
    // Exactly 72 bytes is still accepted, and so is the empty password: HashPassword sets no
    // minimum.
    for (const std::string& pw :
         {std::string(72, 'p'), accented30, std::string("contraseña"), std::string()}) {
        std::string hash = HashPassword(pw);
        EXPECT_EQ(hash.size(), 60u);
        // The first seven characters carry the scheme and the cost, here BcryptCost, which is why
        // NeedsRehash is false for a fresh hash.
        EXPECT_EQ(hash.substr(0, 7), "$2b$10$");
        EXPECT_TRUE(CheckPassword(hash, pw));
        EXPECT_FALSE(NeedsRehash(hash));
    }
    // 36 two-byte letters and one more byte: 73 bytes, though only 37 characters.
    std::string accented73;
    for (int i = 0; i < 36; ++i) accented73 += "ñ";
    accented73 += "x";
    for (const std::string& pw : {std::string(73, 'p'), accented73, std::string(200, 'p')}) {
        // Caught by hand rather than with EXPECT_THROW, because both the sentinel and the message
        // are examined.
        try {
            HashPassword(pw);
            ADD_FAILURE() << "hashed " << pw.size() << " bytes";
        } catch (const base::Error& e) {
            EXPECT_TRUE(base::Is(e, ErrPasswordTooLong));
            EXPECT_STREQ(e.what(), "bcrypt: password length exceeds 72 bytes");
        }
    }
}

// Each call draws a new salt and stores it inside the hash, so equal passwords give different
// hashes and each still verifies by itself.
TEST(HashPassword, SaltsEveryHash) {
    std::string a = HashPassword("mismo");
    std::string b = HashPassword("mismo");
    EXPECT_NE(a, b);
    EXPECT_TRUE(CheckPassword(a, "mismo"));
    EXPECT_TRUE(CheckPassword(b, "mismo"));
}

// crypt reads C strings; a password cut at a NUL byte would match its prefix.
TEST(HashPassword, NulBytesAreNeverCutShort) {
    // The length is given because the constructor from a plain literal would stop after "abc".
    const std::string withNul("abc\0def", 7);
    try {
        HashPassword(withNul);
        ADD_FAILURE() << "hashed";
    } catch (const base::Error& e) {
        EXPECT_TRUE(e.SameAs(ErrPasswordHasNul));
    }
    std::string prefixHash = HashPassword("abc");
    // Without the NUL check in CheckPassword, crypt would see just "abc" and accept the longer
    // password.
    EXPECT_FALSE(CheckPassword(prefixHash, withNul));
}

TEST(NeedsRehash, ReadsTheCost) {
    struct Case {
        std::string hash;
        bool rehash;
    };
    // NeedsRehash reads the form and the cost without verifying a password, so some rows reuse a
    // salt and digest under another cost. 9 is below BcryptCost and 10 is not; higher costs are
    // kept, and the letter after the 2 makes no difference.
    const Case cases[] = {
        {"$2a$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe", true},
        {"$2b$04$h3dNIQbPnYHwR1iHYAlxsu7XiG0ui5mPbv/KcmCKiBHqHTPlO3DG.", true},
        {"$2b$09$RqmLyKf5JmnC.ix6xiOs2O1ONrdDliaD9kBXNuf9e5wrbm6NFQA4m", true},
        {"$2b$10$RqmLyKf5JmnC.ix6xiOs2O1ONrdDliaD9kBXNuf9e5wrbm6NFQA4m", false},
        {"$2y$10$.vGA1O9wmRjrwAVXD98HNOgsNpDczlqm3Jq7KnEd1rVAGv3Fykk1a", false},
        {"$2a$12$.vGA1O9wmRjrwAVXD98HNOgsNpDczlqm3Jq7KnEd1rVAGv3Fykk1a", false},
        {"$2b$31$.vGA1O9wmRjrwAVXD98HNOgsNpDczlqm3Jq7KnEd1rVAGv3Fykk1a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(NeedsRehash(c.hash), c.rehash) << c.hash;
}

}  // namespace
}  // namespace qv::auth
