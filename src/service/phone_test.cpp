/*
 * Runs a table of inputs through normalizePhone and compares either the returned text or the
 * thrown error's code with one expected string.
 */
#include "service/phone.hpp"

#include <gtest/gtest.h>

namespace qv::service {
namespace {

TEST(NormalizePhoneTest, KeepsDigitsAndPlusThenChecksTheShape) {
    struct Case {
        std::string in;
        std::string want;  // the stored text, or the error code
    };
    // The international cases sit at the limits: 8 digits pass, 7 and 16 fail. Eleven digits
    // without a plus fail because a local number needs exactly ten.
    const std::vector<Case> cases = {
        {"(55) 1234-5678", "5512345678"},
        {"+52 55 1234 5678", "+525512345678"},
        {"+1234 5678", "+12345678"},
        {"+1234567", "invalid-phone"},
        {"+1234567890123456", "invalid-phone"},
        {"55123456789", "invalid-phone"},
        {"55+12345678", "invalid-phone"},  // a "+" only at the start
        {"++5512345678", "invalid-phone"},
        {"sin número", "missing-phone"},
    };
    for (const Case& c : cases) {
        std::string got;
        try {
            got = normalizePhone(c.in);
        } catch (const domain::Error& e) {
            got = e.Code;
        }
        EXPECT_EQ(got, c.want) << c.in;
    }
}

}  // namespace
}  // namespace qv::service
