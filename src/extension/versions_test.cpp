/*
 * Checks parsing, ranking and error wrapping of version texts through the public functions. One
 * table pairs texts with their exact error messages and drives both ParseVersion and ValidVersion,
 * so the two must agree. A second list in ascending order drives the comparison of each pair, and
 * the last test follows the causes inside the thrown errors.
 */
#include "extension/versions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"

namespace qv::extension {
namespace {

// A version text and the parser's verdict: empty when it parses, else the error's text.
struct VersionCase {
    std::string text;
    std::string error;
};

// The overlong row has 6 + 59 = 65 bytes, one past the limit. The rows with 18446744073709551615
// and 18446744073709551616 sit on either side of the 64-bit limit.
const std::vector<VersionCase>& VersionTable() {
    static const std::vector<VersionCase> table = {
        {"1.0.0", ""},
        {"0.0.0", ""},
        {"1.2.3-rc.1+build.5", ""},
        {"1.0.0+exp.007", ""},
        {"1.0.0+build-7", ""},
        {"18446744073709551615.0.0", ""},
        {"1.0.0-alpha", ""},
        {"1.0.0-alpha.1", ""},
        {"1.0.0-0.3.7", ""},
        {"1.0.0-x.7.z.92", ""},
        {"1.0.0-x-y-z.--", ""},
        {"1.0", "se espera MAYOR.MENOR.PARCHE"},
        {"1.0.0.0", "se espera MAYOR.MENOR.PARCHE"},
        {"1..0", "hay un número vacío"},
        {"1..0.0", "se espera MAYOR.MENOR.PARCHE"},
        {"x1.0.0", "«x1» no es un número"},
        {"01.0.0", "«01» tiene ceros a la izquierda"},
        {"1.00.0", "«00» tiene ceros a la izquierda"},
        {"18446744073709551616.0.0", "«18446744073709551616» es demasiado grande"},
        {"1.0.0-", "prerrelease inválido: está vacío"},
        {"1.0.0+", "build inválido: está vacío"},
        {"1.0.0-a..b", "prerrelease inválido: hay un identificador vacío"},
        {"1.0.0-rc.01", "prerrelease inválido: «01» tiene ceros a la izquierda"},
        {"1.0.0-rc_1", "prerrelease inválido: «rc_1» tiene caracteres no permitidos"},
        {"1.0.0-rc+b+c", "build inválido: «b+c» tiene caracteres no permitidos"},
        {"v1.0.0", "«v1» no es un número"},
        {"1.0.0 ", "«0 » no es un número"},
        {"", "la versión debe tener entre 1 y 64 caracteres"},
        {"1.0.0-" + std::string(59, 'a'), "la versión debe tener entre 1 y 64 caracteres"},
    };
    return table;
}

// Ascending precedence.
const std::vector<std::string> kOrdered = {
    "0.0.0",      "0.9.9",        "1.0.0-0",       "1.0.0-2",
    "1.0.0-10",   "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
    "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
    "1.0.0",      "1.0.1",        "1.1.0",         "2.0.0",
    "10.0.0",
};

TEST(Versions, TableOfTexts) {
    for (const VersionCase& c : VersionTable()) {
        // Stays empty when nothing is thrown, which matches the empty error of a valid row.
        std::string got;
        try {
            ParseVersion(c.text);
        } catch (const base::Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.error) << c.text;
        EXPECT_EQ(ValidVersion(c.text), c.error.empty()) << c.text;
    }
    // The table checks verdicts only; this checks that the parts land in the right fields, with
    // the zeros of "007" kept.
    const ParsedVersion v = ParseVersion("1.2.3-rc.1+exp.007");
    EXPECT_EQ(v, (ParsedVersion{1, 2, 3, {"rc", "1"}, "exp.007"}));
    // The hyphen lies in the build part and must not start a prerelease.
    EXPECT_EQ(ParseVersion("1.0.0+build-7").Pre, std::vector<std::string>{});
}

// Runs over the full square of pairs, so each order is checked both ways round and each text
// against itself. A new entry in kOrdered must go at its exact rank, and two entries of equal rank
// would fail.
TEST(Versions, Precedence) {
    for (size_t i = 0; i < kOrdered.size(); ++i) {
        for (size_t j = 0; j < kOrdered.size(); ++j) {
            const int want = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(CompareVersions(kOrdered[i], kOrdered[j]), want) << kOrdered[i] << " " << kOrdered[j];
        }
    }
    EXPECT_EQ(CompareVersions("1.0.0+a", "1.0.0+b"), 0);
    // A prerelease number beyond 64 bits counts as the largest and still ranks below text.
    EXPECT_EQ(CompareVersions("1.0.0-99999999999999999999", "1.0.0-18446744073709551615"), 0);
    EXPECT_EQ(CompareVersions("1.0.0-99999999999999999999", "1.0.0-a"), -1);
}

TEST(Versions, CompareNamesTheTextAndKeepsTheCause) {
    try {
        // The second text is the bad one, so the message must quote "1.0" and not the first
        // argument.
        CompareVersions("1.0.0", "1.0");
        FAIL() << "compared";
    } catch (const base::Error& e) {
        EXPECT_STREQ(e.what(), "versión \"1.0\": se espera MAYOR.MENOR.PARCHE");
        ASSERT_EQ(e.Causes().size(), 1u);
        EXPECT_EQ(base::ErrorText(e.Causes()[0]), "se espera MAYOR.MENOR.PARCHE");
    }
    try {
        // Here the first text fails, at the prerelease, which adds one more level of wrapping than
        // the case above.
        CompareVersions("1.0.0-rc.01", "1.0.0");
        FAIL() << "compared";
    } catch (const base::Error& e) {
        EXPECT_STREQ(e.what(),
                     "versión \"1.0.0-rc.01\": prerrelease inválido: «01» tiene ceros a la izquierda");
        // The cause is the parse error, which wraps the identifier's own error in turn.
        ASSERT_EQ(e.Causes().size(), 1u);
        // A cause is held as an exception pointer, so it is rethrown and caught to reach its own
        // list of causes.
        try {
            std::rethrow_exception(e.Causes()[0]);
        } catch (const base::Error& parse) {
            ASSERT_EQ(parse.Causes().size(), 1u);
            EXPECT_EQ(base::ErrorText(parse.Causes()[0]), "«01» tiene ceros a la izquierda");
        }
    }
}

}  // namespace
}  // namespace qv::extension
