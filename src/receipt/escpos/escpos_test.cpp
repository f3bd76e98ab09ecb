/*
 * Checks the encoder byte for byte and the code pages against an independent converter. The first
 * tests compare whole streams with ones assembled from the constants below; the page tests encode
 * single characters and hostile text. The last ones take a receipt or a cash report through layout
 * and encoding, then use textRuns to split the stream into rows again and decodeWith to turn a
 * sale receipt's rows back into UTF-8.
 */
#include "receipt/escpos/escpos.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>

#include "receipt/escpos/codepage.hpp"
#include "receipt/receipt.hpp"

namespace qv::receipt::escpos {
namespace {

// Takes a list because the streams hold zero bytes, at which a string built from a plain literal
// would end. The int values let bytes above 0x7F be written without a narrowing error.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// The last byte, 0x13, is 19, the page number of cp858, which is what a default Layout gets.
const std::string kInit858 = bytes({0x1B, 0x40, 0x1B, 0x74, 0x13});
const std::string kFeed = bytes({0x1B, 0x64, 0x04});

// The smallest useful raster: 16 dots are 2 bytes per line, and two lines make the 4 data bytes.
Bitmap logo16x2() {
    return Bitmap{16, 2, {0xF0, 0x0F, 0xAA, 0x55}};
}
// The centring command, the raster header with 2 bytes across and 2 lines down (each low byte
// first), then the data unchanged.
const std::string kLogoBytes =
    bytes({0x1B, 0x61, 0x01, 0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x02, 0x00, 0xF0, 0x0F, 0xAA, 0x55});

Row centred(std::string text) {
    return Row{std::move(text), AlignCenter};
}

// Each case gives the complete stream, so a command too many fails as surely as a missing one.
TEST(EncodeRows, Streams) {
    struct Case {
        std::string name;
        std::vector<Row> rows;
        Layout layout;
        std::vector<Option> opts;
        std::string want;
    };
    // The 100-dot bitmap carries 13 bytes, the rounded-up size of its line, so its width alone
    // rules it out. The centred row after it must then send its own 1B 61 01, which shows that a
    // skipped logo leaves the alignment state at left. Where the logo is printed, the same row
    // sends none.
    const std::vector<Case> cases = {
        {"nothing at all", {}, {}, {}, kInit858 + kFeed},
        {"logo alone goes back to the left",
         {},
         {},
         {WithLogo(logo16x2())},
         kInit858 + kLogoBytes + bytes({0x1B, 0x61, 0x00}) + kFeed},
        {"no justification between the logo and a centred row",
         {centred("Hola")},
         {},
         {WithLogo(logo16x2())},
         kInit858 + kLogoBytes + "Hola\n" + bytes({0x1B, 0x61, 0x00}) + kFeed},
        {"a bitmap not a multiple of 8 wide is skipped",
         {centred("Hola")},
         {},
         {WithLogo(Bitmap{100, 1, std::vector<uint8_t>(13)})},
         kInit858 + bytes({0x1B, 0x61, 0x01}) + "Hola\n" + bytes({0x1B, 0x61, 0x00}) + kFeed},
        {"a bitmap whose data does not match is skipped",
         {},
         {},
         {WithLogo(Bitmap{16, 2, {0xFF}})},
         kInit858 + kFeed},
        {"a later logo replaces an earlier one",
         {},
         {},
         {WithLogo(Bitmap{8, 1, {0x01}}), WithLogo(logo16x2())},
         kInit858 + kLogoBytes + bytes({0x1B, 0x61, 0x00}) + kFeed},
        {"bold then plain",
         {Row{"A", AlignLeft, true}, Row{"B"}},
         {},
         {},
         kInit858 + bytes({0x1B, 0x45, 0x01}) + "A\n" + bytes({0x1B, 0x45, 0x00}) + "B\n" + kFeed},
        {"double height last row is reset after its line feed",
         {Row{"Hola", AlignCenter, true, true}},
         {},
         {},
         kInit858 + bytes({0x1B, 0x61, 0x01, 0x1B, 0x45, 0x01, 0x1D, 0x21, 0x01}) + "Hola\n" +
             bytes({0x1B, 0x61, 0x00, 0x1B, 0x45, 0x00, 0x1D, 0x21, 0x00}) + kFeed},
        {"right then an empty left row",
         {Row{"$5.00", AlignRight}, Row{}},
         {},
         {},
         kInit858 + bytes({0x1B, 0x61, 0x02}) + "$5.00\n" + bytes({0x1B, 0x61, 0x00}) + "\n" + kFeed},
        {"cut and drawer",
         {},
         {.Cut = true, .OpenDrawer = true},
         {},
         kInit858 + kFeed + bytes({0x1D, 0x56, 0x01, 0x1B, 0x70, 0x00, 0x19, 0xFA})},
        {"cut alone", {}, {.Cut = true}, {}, kInit858 + kFeed + bytes({0x1D, 0x56, 0x01})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeRows(c.rows, c.layout, c.opts), c.want) << c.name;
    }
}

// Unknown names still print, with cp858 (0x13), although LookupCodePage itself returns null for
// them. The name with a leading space belongs to these, because names are not trimmed.
TEST(EncodeRows, CodePageSelection) {
    struct Case {
        std::string name;
        int number;
    };
    for (const Case& c : std::vector<Case>{{"", 0x13},
                                           {"cp858", 0x13},
                                           {"CP850", 0x02},
                                           {"cp437", 0x00},
                                           {"Cp437", 0x00},
                                           {"latin1", 0x13},
                                           {" cp850", 0x13}}) {
        EXPECT_EQ(EncodeRows({}, Layout{.CodePage = c.name}),
                  bytes({0x1B, 0x40, 0x1B, 0x74, c.number}) + kFeed)
            << c.name;
    }
    // The page found carries its own lower-case name, not the spelling that was asked for.
    EXPECT_EQ(LookupCodePage("CP850")->Name, "cp850");
    // Compares addresses: the empty name must give the very same page object, not an equal copy.
    EXPECT_EQ(LookupCodePage(""), &DefaultCodePage());
    EXPECT_EQ(LookupCodePage("latin1"), nullptr);
    EXPECT_EQ(LookupCodePage("cp858 "), nullptr);
}

// Shows the three outcomes side by side: a byte of the page, a transliteration, or "?".
TEST(CodePage, CharactersByPage) {
    struct Case {
        std::string text;
        std::string cp858, cp850, cp437;
    };
    // Byte 0xD5 is the euro sign on cp858 and the dotless i on cp850, so each page transliterates
    // the other's character. The text with \xFF is written as two literals because the b after it
    // is a hex digit and would be read as part of the escape.
    const std::vector<Case> cases = {
        {"ñ", "\xA4", "\xA4", "\xA4"},
        {"Á", "\xB5", "\xB5", "A"},
        {"€", "\xD5", "EUR", "EUR"},
        {"ı", "i", "\xD5", "i"},
        {"…", "...", "...", "..."},
        {"\u00A0", " ", " ", " "},
        {"“Hola”—‘sí’ • 2×3", "\"Hola\"-'s\xA1' * 2x3", "\"Hola\"-'s\xA1' * 2x3", "\"Hola\"-'s\xA1' * 2x3"},
        {"ã Õ", "a O", "a O", "a O"},
        {"£", "?", "?", "?"},
        {"中", "?", "?", "?"},
        {"😀", "?", "?", "?"},
        {"a\xFF"
         "b",
         "a?b", "a?b", "a?b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LookupCodePage("cp858")->Encode(c.text), c.cp858) << c.text;
        EXPECT_EQ(LookupCodePage("cp850")->Encode(c.text), c.cp850) << c.text;
        EXPECT_EQ(LookupCodePage("cp437")->Encode(c.text), c.cp437) << c.text;
    }
}

TEST(CodePage, ControlCharactersNeverReachThePrinter) {
    // A shop text trying to cut the paper, open the drawer and reset the printer.
    const std::string text =
        "A\tB\rC\nD\x1B"
        "@\x1D"
        "V\x01\x1B"
        "p\x7F\u0085\u009B\u2028E";
    for (const char* name : {"cp858", "cp850", "cp437"}) {
        EXPECT_EQ(LookupCodePage(name)->Encode(text), "A?B?C?D?@?V??p????E") << name;
    }
    // The line feed inside the text also becomes "?", so the only 0A in the stream is the one
    // EncodeRows adds and one row stays one printed line.
    const std::string stream = EncodeRows({Row{text}}, Layout{});
    EXPECT_EQ(stream, kInit858 + "A?B?C?D?@?V??p????E\n" + kFeed);
}

// The characters the published page of that name holds at a byte, through the
// C library's converter.
std::string decodeWith(const char* page, const std::string& encoded) {
    iconv_t cd = iconv_open("UTF-8", page);
    // iconv's failure value is a pointer made from -1.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << page;
    // A copy, because iconv takes its input through a pointer to non-const characters.
    std::string in = encoded;
    // A UTF-8 character has at most 4 bytes, so four per input byte suffice; the extra 4 keep the
    // buffer from being empty for empty input.
    std::string out(in.size() * 4 + 4, '\0');
    char* inp = in.data();
    char* outp = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    EXPECT_NE(r, static_cast<size_t>(-1)) << page << ": errno " << errno;
    iconv_close(cd);
    // iconv counted outLeft down as it wrote, so what is left over is the unused tail.
    out.resize(out.size() - outLeft);
    return out;
}

// Compares the hand-written tables with the C library's pages. A character missing from a table
// still passes if it falls back to ASCII; CharactersByPage covers the expected fallbacks.
TEST(CodePage, BytesAreThePublishedPagesBytes) {
    // Every character the tables or the transliterations name, and the rest of Latin-1.
    std::vector<std::string> chars = {"€", "ı", "—", "–", "‘", "’", "“", "”", "…", "•"};
    for (char32_t c = 0xA0; c <= 0xFF; ++c) {
        std::string s;
        // Builds the two-byte UTF-8 form by hand: ñ is 0xF1, which gives 0xC0 | 3 = 0xC3 and 0x80
        // | 0x31 = 0xB1.
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        chars.push_back(s);
    }
    for (const char* name : {"cp858", "cp850", "cp437"}) {
        const CodePage& page = *LookupCodePage(name);
        std::string upper = name;
        // toupper is defined only for unsigned char values and EOF, hence the inner cast.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (const std::string& c : chars) {
            const std::string encoded = page.Encode(c);
            ASSERT_FALSE(encoded.empty());
            // A single byte from 0x80 up can only come from the page's table, because
            // transliterations and "?" are ASCII. "EUR" or "a" goes to the other branch.
            if (encoded.size() == 1 && static_cast<unsigned char>(encoded[0]) >= 0x80) {
                // Printed through the page: the page must hold that very character there.
                EXPECT_EQ(decodeWith(upper.c_str(), encoded), c) << name << " " << c;
            } else {
                // Transliterated or "?": only printable ASCII.
                for (char b : encoded) EXPECT_TRUE(b >= 0x20 && b < 0x7F) << name << " " << c;
            }
        }
    }
}

// The text of every row in a stream, checking the commands between them.
std::vector<std::string> textRuns(const std::string& s) {
    // Walks the stream with i always at the start of a command or a text byte. Text gathers until
    // a line feed closes the row; commands are skipped by their length.
    std::vector<std::string> runs;
    std::string text;
    size_t i = 0;
    // Throws rather than reading past the end, so a truncated command header fails the test.
    auto need = [&](size_t n) {
        if (i + n > s.size()) throw std::runtime_error("stream cut short");
    };
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == 0x0A) {
            runs.push_back(text);
            text.clear();
            ++i;
        } else if (b == 0x1B) {
            need(2);
            const char cmd = s[i + 1];
            // ESC @ has no argument (2 bytes), ESC p has three (5), and the others EncodeRows
            // sends have one (3). A new command of another length needs its own case here, or its
            // arguments would be read as text.
            i += cmd == '@' ? 2 : cmd == 'p' ? 5 : 3;
        } else if (b == 0x1D) {
            need(2);
            if (s[i + 1] == 'v') {
                need(8);
                // Width in bytes and height, low byte first: 02 00 and 02 00 make 2 × 2, so the
                // test logo is skipped as 8 + 4 = 12 bytes. The data must be jumped whole, as
                // image bytes may equal 0A, 1B or 1D.
                const size_t w = static_cast<unsigned char>(s[i + 4]) | static_cast<unsigned char>(s[i + 5])
                                                                            << 8;
                const size_t h = static_cast<unsigned char>(s[i + 6]) | static_cast<unsigned char>(s[i + 7])
                                                                            << 8;
                i += 8 + w * h;
            } else {
                // The other GS commands in these streams, double height and cut, are 3 bytes long.
                i += 3;
            }
        } else if (b < 0x20 || b == 0x7F) {
            // Reached only after line feed, ESC and GS are dealt with, so any control byte here
            // came out of a row's text.
            throw std::runtime_error("control byte in text");
        } else {
            text.push_back(s[i++]);
        }
    }
    // EncodeRows ends each row with a line feed, so leftover text means a row was not closed.
    if (!text.empty()) throw std::runtime_error("text after the last line feed");
    return runs;
}

// Takes a receipt with accents, inverted marks and a euro sign through the whole path and expects
// the laid-out text back.
TEST(Encode, SaleReceiptTextDecodesBackOnThePage) {
    domain::Receipt r;
    r.Store = {"Panadería «La Espiga»", "Calle Ñandú 7", "", ""};
    r.Folio = 7;
    r.Date = "05/03/2025 14:07";
    r.Cashier = "Íñigo Peña";
    r.Lines = {{"Café con leche ¡grande!", 1000, "piece", 3500, "", 0, 3500}};
    r.TotalCents = 3500;
    r.PaymentMethod = "cash";
    r.Payments = {{"cash", 3500, 5000}};
    r.PaidCents = 5000;
    r.ChangeCents = 1500;
    r.Footer = "¿Volverá pronto? Pago en € o MXN";
    r.Notice = std::string(domain::ReceiptNotice);
    const Layout layout{.WidthChars = 32, .CodePage = "cp858", .Cut = true, .OpenDrawer = true};
    const std::string stream = Encode(r, layout, {WithLogo(logo16x2())});
    // Fatal on failure, since the parsing below makes little sense on a stream that starts
    // wrongly.
    ASSERT_TRUE(stream.starts_with(kInit858 + kLogoBytes));
    EXPECT_TRUE(stream.ends_with(kFeed + bytes({0x1D, 0x56, 0x01, 0x1B, 0x70, 0x00, 0x19, 0xFA})));

    std::vector<std::string> decoded;
    for (const std::string& run : textRuns(stream)) decoded.push_back(decodeWith("CP858", run));
    std::vector<std::string> want;
    for (const Row& row : Rows(32, r)) want.push_back(row.Text);
    // The only change: « and » are in no table or transliteration of ours.
    for (std::string& w : want) {
        for (const char* guillemet : {"«", "»"}) {
            // Each guillemet is two bytes in UTF-8 and one "?" on paper. The search ends because
            // the replacement contains none.
            for (size_t at = w.find(guillemet); at != std::string::npos; at = w.find(guillemet))
                w.replace(at, 2, "?");
        }
    }
    EXPECT_EQ(decoded, want);

    // On cp437 the euro sign and the capital I with accent fall back to letters.
    const std::string on437 = Encode(r, Layout{.WidthChars = 32, .CodePage = "cp437"});
    std::string all;
    // textRuns drops the line feeds, so one is put back to keep text from matching across two
    // rows.
    for (const std::string& run : textRuns(on437)) all += decodeWith("CP437", run) + "\n";
    // Only the Í changes: cp437 lacks it, but has ñ at 0xA4.
    EXPECT_THAT(all, ::testing::HasSubstr("Cajero: Iñigo Peña"));
    EXPECT_THAT(all, ::testing::HasSubstr("Pago en EUR o MXN"));
}

TEST(Encode, CashReportNeverCarriesALogoButOpensTheDrawer) {
    domain::CashReport report;
    report.Store.Name = "Tienda";
    report.Session.User = "Ana";
    const std::string stream = EncodeCashReport(report, Layout{.WidthChars = 48, .OpenDrawer = true});
    // The first row's commands follow the initialisation directly, which leaves no room for a
    // raster.
    EXPECT_TRUE(stream.starts_with(kInit858 + bytes({0x1B, 0x61, 0x01, 0x1B, 0x45, 0x01, 0x1D, 0x21, 0x01}) +
                                   "Tienda\n"));
    // With no cut asked for, the drawer pulse comes straight after the feed.
    EXPECT_TRUE(stream.ends_with(kFeed + bytes({0x1B, 0x70, 0x00, 0x19, 0xFA})));
    const std::vector<std::string> runs = textRuns(stream);
    // One run per laid-out row: none is lost, and none is split by a line feed in its text.
    EXPECT_EQ(runs.size(), CashReportRows(48, report).size());
}

}  // namespace
}  // namespace qv::receipt::escpos
