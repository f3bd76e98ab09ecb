/*
 * Runs ReadMultipartForm over hand-built bodies and checks both the parsed form and the temporary
 * files on disk. formBody writes the body, reader serves it in small steps so that delimiters and
 * headers are cut across reads, and filesIn counts what is left in a test folder. The cases set
 * small body and memory limits to force the move to disk and the failures.
 */
#include "api/multipart.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/test_dir.hpp"

namespace qv::api {
namespace {

namespace fs = std::filesystem;

// The boundary must be the one formBody writes.
constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

struct Part {
    std::string name;
    std::string value;
    bool file = false;
};

// The line before the first delimiter makes each of these bodies go through the preamble search as
// well.
std::string formBody(const std::vector<Part>& parts) {
    std::string out = "preamble\r\n";
    for (const Part& p : parts) {
        out += "--XyZ\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (p.file) out += "; filename=\"ext.zip\"\r\nContent-Type: application/zip";
        out += "\r\n\r\n" + p.value + "\r\n";
    }
    return out + "--XyZ--\r\n";
}

// Hands the body out `step` bytes at a time, so delimiters fall across reads.
ReadFn reader(const std::string& body, size_t step) {
    // The position is shared because a ReadFn can be copied, and every copy must go on from the
    // same place. The body is held by reference and must outlive the reader.
    auto at = std::make_shared<size_t>(0);
    return [&body, step, at](char* data, size_t size) {
        // Once the body is used up this gives 0, which the parser takes as the end.
        size_t n = std::min({size, step, body.size() - *at});
        std::copy_n(body.data() + *at, n, data);
        *at += n;
        return n;
    };
}

size_t filesIn(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(Multipart, FieldsAndFilesArriveWholeWhateverTheReadSize) {
    // "\r\n--Xy" matches all but the last byte of the delimiter, and the final line break checks
    // that only the one belonging to the delimiter is removed.
    std::string payload = "PK\x03\x04 binary \r\n--Xy not a delimiter \r\n";
    std::string body = formBody({{"approval", "{\"a\":1}"}, {"package", payload, true}, {"approval", ""}});
    // A step of 1 cuts the body at every position; the largest step delivers it in a single read.
    for (size_t step : {size_t(1), size_t(3), size_t(7), size_t(1) << 20}) {
        SCOPED_TRACE(step);
        MultipartForm form = ReadMultipartForm(kType, reader(body, step), {.maxBody = 1u << 20});
        EXPECT_EQ(form.Values("approval"), (std::vector<std::string>{"{\"a\":1}", ""}));
        auto files = form.Files("package");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0]->FileName, "ext.zip");
        EXPECT_EQ(files[0]->Read(1u << 20), payload);
        // The default memory budget is far larger than this payload, so nothing goes to disk.
        EXPECT_TRUE(files[0]->Path.empty());
    }
}

TEST(Multipart, AFileOverTheMemoryBudgetGoesToATemporaryFileThatGoesWithTheForm) {
    fs::path dir = base::testing::FreshTestCaseDir();
    std::string payload(100, 'z');
    std::string body = formBody({{"sha256", "abc"}, {"package", payload, true}});
    {
        // The field takes 3 of the 40 bytes, which leaves 37 for a file of 100, so it has to
        // spill.
        MultipartForm form =
            ReadMultipartForm(kType, reader(body, 9), {.maxBody = 1000, .maxMemory = 40, .tempDir = dir});
        auto files = form.Files("package");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_FALSE(files[0]->Path.empty());
        EXPECT_EQ(files[0]->Size, 100u);
        EXPECT_EQ(files[0]->Read(1000), payload);
        // Read through a limit: one byte over the caller's maximum is enough to refuse.
        EXPECT_EQ(files[0]->Read(11), payload.substr(0, 11));
        EXPECT_EQ(filesIn(dir), 1u);
        // Moving must neither delete nor duplicate the file. Both forms end with this block, and
        // only then may the folder be empty.
        MultipartForm moved = std::move(form);
        EXPECT_EQ(filesIn(dir), 1u);
    }
    EXPECT_EQ(filesIn(dir), 0u);
}

TEST(Multipart, FailuresLeaveNoTemporaryFile) {
    fs::path dir = base::testing::FreshTestCaseDir();
    std::string big(300, 'q');
    struct Case {
        std::string name;
        std::string type;
        std::string body;
        bool tooLarge;
    };
    // Below the limit of 500 bytes as a whole, so the cases cut from it fail for their own reason
    // and not for size.
    std::string whole = formBody({{"package", big, true}});
    const std::vector<Case> cases = {
        // The file spills to disk before the body passes its limit.
        {"over the body limit", std::string(kType), formBody({{"package", big + big, true}}), true},
        {"cut before the closing delimiter", std::string(kType), whole.substr(0, whole.size() - 12), false},
        {"no closing delimiter at all", std::string(kType), "--XyZ\r\n\r\nabc", false},
        {"not multipart", "application/json", "{}", false},
        {"no boundary", "multipart/form-data", whole, false},
        {"no part", std::string(kType), "nothing here", false},
        {"text field over the memory budget", std::string(kType), formBody({{"approval", big}}), false},
        {"head without a colon", std::string(kType), "--XyZ\r\nbroken\r\n\r\nx\r\n--XyZ--", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The file payloads exceed the 64 bytes of memory, so a temporary file exists when
            // those reads fail. The text field over that budget is expected as malformed, not as
            // too large.
            ReadMultipartForm(c.type, reader(c.body, 16), {.maxBody = 500, .maxMemory = 64, .tempDir = dir});
            // Reached only when a read that should have thrown returns a form.
            ADD_FAILURE() << "read";
        } catch (const MultipartError& err) {
            EXPECT_EQ(err.TooLarge, c.tooLarge) << err.what();
        }
        EXPECT_EQ(filesIn(dir), 0u);
    }
}

TEST(Multipart, AnEmptyFormAndUnnamedPartsHoldNothing) {
    // The closing delimiter comes first, which is a valid form with no parts.
    MultipartForm empty = ReadMultipartForm(kType, reader("--XyZ--\r\n", 4), {.maxBody = 100});
    EXPECT_TRUE(empty.values.empty());
    EXPECT_TRUE(empty.files.empty());
    // The first part has no name, so its content is skipped; the second checks that header and
    // parameter names are matched in any case. The body also ends without a final line break.
    std::string body =
        "--XyZ\r\nContent-Disposition: form-data\r\n\r\nlost\r\n--XyZ\r\n"
        "content-disposition: FORM-DATA; NAME=\"a\"\r\n\r\nkept\r\n--XyZ--";
    // A quoted boundary and a mixed-case type must work like the plain form.
    MultipartForm form =
        ReadMultipartForm("Multipart/Form-Data; boundary=\"XyZ\"", reader(body, 5), {.maxBody = 1000});
    EXPECT_EQ(form.values, (std::vector<std::pair<std::string, std::string>>{{"a", "kept"}}));
}

}  // namespace
}  // namespace qv::api
