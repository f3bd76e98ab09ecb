/*
 * Checks the event-stream reader against bodies held in memory. Chunks plays the network and
 * serves a body in pieces of a chosen size; readAll runs one reader over it to the end and turns
 * each result into a line of text, so a whole body compares with a list of strings. The tests
 * cover the format's rules, the exact size limits and the reconnection time, which is read from
 * the reader itself because it is not part of a message.
 */
#include "extension/httpclient/sse_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::extension::httpclient {
namespace {

// Hands out the body a few bytes at a time, so lines and marks split over reads.
class Chunks final : public ByteSource {
public:
    // The step must not be zero: Read would then return 0, which the reader takes for the end of
    // the body.
    Chunks(std::string body, size_t step) : body_(std::move(body)), step_(step) {}
    size_t Read(char* out, size_t n) override {
        size_t k = std::min({n, step_, body_.size() - pos_});
        body_.copy(out, k, pos_);
        pos_ += k;
        return k;
    }

private:
    std::string body_;
    size_t step_;
    size_t pos_ = 0;
};

// Every outcome of Next() up to the end of the body, one line each:
// "event|data|id|last" for a message, "too-large" for a dropped one.
std::vector<std::string> readAll(const std::string& body, size_t step, int64_t limit = 0,
                                 const std::string& lastID = "") {
    Chunks source(body, step);
    // The same reader goes on after a too-large message, which checks that it finds the start of
    // the next one. A limit of 0 selects the reader's default of 65536.
    SSEReader reader(source, limit, lastID);
    std::vector<std::string> out;
    for (;;) {
        try {
            SSEMessage m = reader.Next();
            out.push_back(m.Event + "|" + m.Data + "|" + m.ID + "|" + m.LastEventID);
        } catch (const base::Error& e) {
            if (e.SameAs(ErrEndOfBody)) return out;
            if (!e.SameAs(ErrMessageTooLarge)) throw;
            out.push_back("too-large");
        }
    }
}

TEST(SSEReader, ReadsMessagesAsTheEventStreamFormatSays) {
    using V = std::vector<std::string>;
    struct Case {
        std::string name;
        std::string body;
        V want;
        std::string lastID = "";
    };
    // A byte-order mark past the start becomes part of the field name, so that data line counts as
    // an unknown field. The NUL case passes its length, 17, because a string built from the bare
    // literal would stop at the NUL. Some literals are split so that a following letter such as b
    // is not read as part of the hex escape.
    const Case cases[] = {
        {"byte-order mark and mixed line ends",
         "\xEF\xBB\xBF"
         "data: a\r\rdata: b\n\ndata: c\r\n\r\n",
         V{"message|a||", "message|b||", "message|c||"}},
        {"a mark only at the start",
         "data: a\n\n\xEF\xBB\xBF"
         "data: b\n\n",
         V{"message|a||"}},
        {"bytes like a mark's start",
         "\xEF\xBB"
         "data: a\n\ndata: b\n\n",
         V{"message|b||"}},
        {"data joined with line feeds", "data: a\ndata: b\ndata\n\n", V{"message|a\nb\n||"}},
        {"an empty first data line", "data\ndata: x\n\n", V{"message|\nx||"}},
        {"one leading space removed", "data:  two\n\n", V{"message| two||"}},
        {"event type and id", "event: sale\nid: 9\ndata: {}\n\n", V{"sale|{}|9|9"}},
        {"an id without data moves the last id", "id: 7\n\ndata: x\n\n", V{"message|x||7"}},
        {"the start id carries", "data: x\n\n", V{"message|x||s"}, "s"},
        {"an empty id clears it", "id\ndata: x\n\n", V{"message|x||"}, "s"},
        {"an id with NUL is ignored", std::string("id: a\0b\ndata: x\n\n", 17), V{"message|x||s"}, "s"},
        {"an id with a control byte is ignored",
         "id: a\x01"
         "b\ndata: x\n\n",
         V{"message|x||s"}, "s"},
        {"an id with a tab is kept", "id: a\tb\ndata: x\n\n", V{"message|x|a\tb|a\tb"}},
        {"event without data gives nothing", "event: ping\n\ndata: x\n\n", V{"message|x||"}},
        {"comments skipped", ": hello\ndata: x\n:\n\n", V{"message|x||"}},
        {"unknown fields ignored", "foo: bar\ndata: x\n\n", V{"message|x||"}},
        {"invalid UTF-8 replaced per run",
         "data: a\xff\xfe"
         "b\n\n",
         V{"message|a\xEF\xBF\xBD"
           "b||"}},
        {"a message without its blank line is lost", "data: a\n\ndata: b\n", V{"message|a||"}},
        {"a partial line is lost", "data: a\n\ndata: b", V{"message|a||"}},
    };
    for (const Case& c : cases) {
        // Step 1 puts a read boundary between any two bytes, also inside a mark or a CRLF pair;
        // 4096 delivers each of these bodies in one read.
        for (size_t step : {size_t{1}, size_t{3}, size_t{4096}}) {
            EXPECT_EQ(readAll(c.body, step, 0, c.lastID), c.want) << c.name << " step " << step;
        }
    }
}

TEST(SSEReader, DropsOversizedMessagesAndReadsOn) {
    // Exactly the default limit: this much data passes, and one more byte is refused.
    std::string exact(65536, 'x');
    EXPECT_EQ(readAll("data: " + exact + "\n\ndata: next\n\n", 4096),
              (std::vector<std::string>{"message|" + exact + "||", "message|next||"}));
    EXPECT_EQ(readAll("data: " + exact + "x\n\ndata: next\n\n", 4096),
              (std::vector<std::string>{"too-large", "message|next||"}));
    // The joining line feed counts.
    EXPECT_EQ(readAll("data: " + std::string(65534, 'x') + "\ndata: y\n\n", 4096).at(0).size(),
              8u + 65536 + 2);
    // 65535 + 1 + 1 = 65537, one over the limit; the case before it has 65534 + 1 + 1 = 65536 and
    // passes.
    EXPECT_EQ(readAll("data: " + std::string(65535, 'x') + "\ndata: y\n\n", 4096),
              (std::vector<std::string>{"too-large"}));
    // A line over the limit plus 1024 bytes marks its message, whatever the field.
    EXPECT_EQ(readAll("foo: " + std::string(66560, 'y') + "\ndata: a\n\ndata: b\n\n", 4096),
              (std::vector<std::string>{"too-large", "message|b||"}));
    // 66560 is 65536 + 1024, the longest line kept whole, so it is just an unknown field. The
    // "foo: " in the case before adds five bytes and tips it over.
    EXPECT_EQ(readAll(std::string(66560, 'y') + "\ndata: a\n\n", 4096),
              (std::vector<std::string>{"message|a||"}));
    // A comment of any length is skipped.
    EXPECT_EQ(readAll(":" + std::string(200000, 'c') + "\ndata: a\n\n", 4096),
              (std::vector<std::string>{"message|a||"}));
    // With a limit of 4 the line itself may hold 1028 bytes, so here the data check refuses the
    // six bytes, not the line check.
    EXPECT_EQ(readAll("data: abcdef\n\ndata: abc\n\n", 1, 4),
              (std::vector<std::string>{"too-large", "message|abc||"}));
}

TEST(SSEReader, KeepsTheServersReconnectionTime) {
    struct Case {
        std::string body;
        std::optional<std::chrono::milliseconds> want;
    };
    // The twenty-digit value is refused for its length, while the largest int64_t is accepted and
    // cut down. The last case shows that the time survives when its message is dropped.
    const Case cases[] = {
        {"retry: 5000\n\n", std::chrono::milliseconds(5000)},
        {"retry: 5s\n\n", std::nullopt},
        {"retry: -5\n\n", std::nullopt},
        {"retry\n\n", std::nullopt},
        {"retry: 99999999999999999999\n\n", std::nullopt},
        {"retry: 9223372036854775807\n\n", std::chrono::milliseconds(9223372036854)},
        {"retry: 500\ndata: " + std::string(70000, 'x') + "\n\n", std::chrono::milliseconds(500)},
    };
    for (const Case& c : cases) {
        Chunks source(c.body, 4096);
        SSEReader reader(source, 0, "");
        // None of these bodies gives a message: the last one throws for its size, the others at
        // the end of the body. Retry() must hold its value after either.
        EXPECT_THROW(reader.Next(), base::Error);
        EXPECT_EQ(reader.Retry(), c.want) << c.body.substr(0, 40);
    }
}

}  // namespace
}  // namespace qv::extension::httpclient
