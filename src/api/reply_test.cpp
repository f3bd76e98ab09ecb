// Download names in the Content-Disposition header.

#include "api/reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::api {
namespace {

TEST(AttachmentDisposition, ATokenIsWrittenAsItIsPlainTextQuotedAndOtherBytesInTheExtendedForm) {
    // One non-ASCII character moves the whole name into the extended form, where `%`, `*` and `'`
    // are escaped too, although a bare token keeps them: "50%*'.csv" stays as it is, while the
    // same name after "ñ" ends in 50%25%2A%27.csv. A line break has to come out as %0D%0A, since a
    // raw one would start another header.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"estado-cuenta_jose-nunez.csv", "attachment; filename=estado-cuenta_jose-nunez.csv"},
        {"ventas enero.xlsx", R"(attachment; filename="ventas enero.xlsx")"},
        {R"(a"b\c;d.csv)", R"(attachment; filename="a\"b\\c;d.csv")"},
        {"", R"(attachment; filename="")"},
        {"tab\there.csv", "attachment; filename=\"tab\there.csv\""},
        {"José Núñez.csv", "attachment; filename*=utf-8''Jos%C3%A9%20N%C3%BA%C3%B1ez.csv"},
        {"línea\r\nX-Evil: 1", "attachment; filename*=utf-8''l%C3%ADnea%0D%0AX-Evil%3A%201"},
        {"50%*'.csv", "attachment; filename=50%*'.csv"},
        {"ñ50%*'.csv", "attachment; filename*=utf-8''%C3%B150%25%2A%27.csv"},
    };
    for (const auto& [name, header] : cases) EXPECT_EQ(attachmentDisposition(name), header) << name;
}

}  // namespace
}  // namespace qv::api
