/*
 * Builds a spreadsheet file with one sheet in memory and returns its bytes. Styles, widths,
 * heights, frozen rows and the filter are set on the Workbook first; Write then registers the
 * parts of the archive and lets zip_close pull them through callbacks. The sheet is made in
 * pieces: libzip asks for data, sheetChunk calls the caller's row source, and that fills each row
 * through a RowWriter. The styles and the workbook part are generated after the sheet, so they see
 * the styles added and the rows counted while it was written. Exceptions from the row source are
 * carried around libzip and thrown again by Write.
 */
#include "xlsx/workbook.hpp"

#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/text.hpp"

namespace qv::xlsx {

namespace {

// Pieces of the sheet are handed to the compressor in chunks of about this size.
constexpr size_t kChunkBytes = size_t{64} * 1024;

// Every part carries this time (2000-01-01 00:00 UTC), so equal workbooks are equal bytes.
constexpr time_t kPartTime = 946684800;

constexpr std::string_view kXMLHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves twice: as the namespace behind the r: prefix and as the start of each relationship's
// type.
constexpr std::string_view kRelNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The part names here must match the names Write gives the archive's entries; renaming a part
// means changing both, and its relationship as well.
constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "</Types>";

// A relationships part naming each (type, target) as rId1, rId2, ...
std::string relationships(std::initializer_list<std::pair<std::string_view, std::string_view>> rels) {
    std::string out(kXMLHead);
    out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // Ids follow the order of the list. workbookXML refers to the sheet as rId1, so the worksheet
    // has to stay first in the list Write passes.
    int id = 0;
    for (const auto& [type, target] : rels) {
        out += "<Relationship Id=\"rId" + std::to_string(++id) + "\" Type=\"";
        out += kRelNS;
        out += "/" + std::string(type) + "\" Target=\"" + std::string(target) + "\"/>";
    }
    out += "</Relationships>";
    return out;
}

void appendInt(std::string& out, int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room and `ec` is not looked at.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void appendDouble(std::string& out, double v) {
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308.
    char buf[32];
    // The shortest text that reads back as the same double.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// XML 1.0 allows tab, line feed, carriage return and everything from the
// blank up, except the surrogates and U+FFFE and U+FFFF.
bool xmlChar(char32_t c) {
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// Written out by hand so the answer does not depend on the locale, as isxdigit's may.
bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Text for element content or a double-quoted attribute. Characters XML
// forbids are left out and invalid bytes read as U+FFFD. Spreadsheets read
// "_xHHHH_" in a text as an escaped character, so a literal one has its
// underscore escaped the same way.
void appendEscaped(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80) {
            // Anything outside ASCII is decoded, since its bytes alone do not tell whether XML
            // allows the character. The index moves by the decoded size, also for invalid input.
            const base::Rune r = base::DecodeRune(s, i);
            if (!r.valid) {
                base::AppendRune(out, base::kReplacementChar);
            } else if (xmlChar(r.value)) {
                out.append(s.substr(i, r.size));
            }
            i += r.size;
            continue;
        }
        switch (b) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\r':
                // A bare carriage return would be read back as a line feed.
                out += "&#13;";
                break;
            case '_':
                // The bound on i + 6 keeps the look-ahead inside the text. "_x0041_" becomes
                // "_x005F_x0041_", which reads back as the original. Only the first underscore is
                // consumed, so the closing one is examined in its turn and "_x0041_x0042_" gets
                // both of its sequences escaped.
                if (i + 6 < s.size() && s[i + 1] == 'x' && isHex(s[i + 2]) && isHex(s[i + 3]) &&
                    isHex(s[i + 4]) && isHex(s[i + 5]) && s[i + 6] == '_') {
                    out += "_x005F_";
                } else {
                    out += '_';
                }
                break;
            default:
                // Tab and line feed pass; the other control characters below the blank are dropped
                // without a replacement.
                if (xmlChar(b)) out += static_cast<char>(b);
        }
        ++i;
    }
}

std::string escaped(std::string_view s) {
    std::string out;
    appendEscaped(out, s);
    return out;
}

// Without xml:space="preserve" a reader may trim blanks at the ends of a text. Blanks inside it do
// not need the attribute, so just the first and last characters are tested.
bool needsPreserve(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return !s.empty() && (blank(s.front()) || blank(s.back()));
}

// One part of the archive as libzip reads it: `produce` appends the next
// piece of the part and says whether more follows. Exceptions are kept in
// `failure` and reported to libzip as an error, never thrown through it.
struct partSource {
    std::function<bool(std::string&)> produce;
    // Points at the one exception slot in Write that all the parts share.
    std::exception_ptr* failure = nullptr;
    std::string buf;
    // How much of `buf` has already been handed to libzip; the two being equal means a new piece
    // is due.
    size_t pos = 0;
    // Set when `produce` reports its last piece, after which it is not called again. That piece
    // may still be waiting in `buf`.
    bool done = false;
    bool opened = false;
    zip_error_t error;

    partSource() { zip_error_init(&error); }
    ~partSource() { zip_error_fini(&error); }
    partSource(const partSource&) = delete;
    partSource& operator=(const partSource&) = delete;
};

// Fills libzip's buffer from as many pieces as it takes. With len 100 and pieces of 60 and 70
// bytes, it copies 60, fetches the next piece, copies 40 and leaves pos at 40 for the following
// call. A return of 0 tells libzip the part has ended.
zip_int64_t readPart(partSource& p, char* data, zip_uint64_t len) {
    zip_uint64_t n = 0;
    while (n < len) {
        if (p.pos == p.buf.size()) {
            // Tested only once the buffer is used up, so text delivered along with the final "no
            // more" is still read.
            if (p.done) break;
            p.buf.clear();
            p.pos = 0;
            // An empty piece with more to come is fine: the loop simply asks again. An exception
            // thrown here goes up to partCallback.
            p.done = !p.produce(p.buf);
            continue;
        }
        const size_t take = std::min<size_t>(len - n, p.buf.size() - p.pos);
        std::memcpy(data + n, p.buf.data() + p.pos, take);
        p.pos += take;
        n += take;
    }
    return static_cast<zip_int64_t>(n);
}

zip_int64_t partCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    partSource& p = *static_cast<partSource*>(userdata);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            // The pieces are made once; a second reading cannot be served.
            if (p.opened) {
                zip_error_set(&p.error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
            }
            p.opened = true;
            return 0;
        case ZIP_SOURCE_READ:
            try {
                return readPart(p, static_cast<char*>(data), len);
            } catch (...) {
                // Kept for the caller of zip_close, which rethrows it.
                if (!*p.failure) *p.failure = std::current_exception();
                // The first exception wins; libzip itself is told just that the read failed, which
                // makes zip_close fail.
                zip_error_set(&p.error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            // ZIP_SOURCE_GET_ARGS checks that the buffer has room for the struct and yields null,
            // with the error set, when it has not.
            zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &p.error);
            if (st == nullptr) return -1;
            zip_stat_init(st);
            st->mtime = kPartTime;
            // Only the time is marked as valid. The size is not known before the pieces are made,
            // so it is not given.
            st->valid |= ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&p.error, data, len);
        case ZIP_SOURCE_FREE:
            // The writer owns the part.
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // The list ends at -1. Seeking is not among the commands, which makes this a source to
            // be read once from front to back.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&p.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// The archive itself, written straight into a string: libzip writes each
// entry, seeks back to fill in its local header, and commits at the end.
struct stringTarget {
    std::string content;  // as committed
    std::string writing;  // between the start of a write and its commit
    // Reading and writing keep separate positions because they work on different strings; the old
    // content stays readable until the commit.
    zip_uint64_t readAt = 0;
    zip_uint64_t writeAt = 0;
    zip_error_t error;

    stringTarget() { zip_error_init(&error); }
    ~stringTarget() { zip_error_fini(&error); }
    stringTarget(const stringTarget&) = delete;
    stringTarget& operator=(const stringTarget&) = delete;
};

zip_int64_t targetCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    stringTarget& t = *static_cast<stringTarget*>(userdata);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            t.readAt = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Cut to what is left, so a read at the end returns 0. The subtraction relies on
            // readAt never passing the end, which the check in the seek below ensures.
            const zip_uint64_t n = std::min<zip_uint64_t>(len, t.content.size() - t.readAt);
            std::memcpy(data, t.content.data() + t.readAt, n);
            t.readAt += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_SEEK: {
            // Works out the position from the start, the current place or the end, and gives -1
            // with the error set when it falls outside the content.
            const zip_int64_t at =
                zip_source_seek_compute_offset(t.readAt, t.content.size(), data, len, &t.error);
            if (at < 0) return -1;
            t.readAt = static_cast<zip_uint64_t>(at);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(t.readAt);
        case ZIP_SOURCE_STAT: {
            zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &t.error);
            if (st == nullptr) return -1;
            zip_stat_init(st);
            st->size = t.content.size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_BEGIN_WRITE:
            t.writing.clear();
            t.writeAt = 0;
            return 0;
        case ZIP_SOURCE_WRITE:
            try {
                // Grows only when the write passes the end, so going back overwrites in place.
                // After 30 bytes, a seek to 14 and a write of 4 change bytes 14 to 17 and leave
                // the size at 30.
                if (t.writeAt + len > t.writing.size()) t.writing.resize(t.writeAt + len);
            } catch (const std::bad_alloc&) {
                // libzip reports it as its own out-of-memory failure.
                zip_error_set(&t.error, ZIP_ER_MEMORY, 0);
                return -1;
            }
            std::memcpy(t.writing.data() + t.writeAt, data, len);
            t.writeAt += len;
            return static_cast<zip_int64_t>(len);
        case ZIP_SOURCE_SEEK_WRITE: {
            // Limited to what has been written so far, so a seek cannot leave a gap.
            const zip_int64_t at =
                zip_source_seek_compute_offset(t.writeAt, t.writing.size(), data, len, &t.error);
            if (at < 0) return -1;
            t.writeAt = static_cast<zip_uint64_t>(at);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(t.writeAt);
        case ZIP_SOURCE_COMMIT_WRITE:
            // From here on, reads and STAT see the new archive. Moving avoids a second copy of it
            // in memory.
            t.content = std::move(t.writing);
            t.writing = std::string();
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            t.writing = std::string();
            return 0;
        // libzip may remove an archive that ends up without entries; for a string that means
        // emptying it.
        case ZIP_SOURCE_REMOVE:
            t.content = std::string();
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&t.error, data, len);
        case ZIP_SOURCE_FREE:
            // The writer owns the target.
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        default:
            // Commands not handled above are refused with an error rather than passed over as if
            // they had worked.
            zip_error_set(&t.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

base::Error zipError(std::string_view what, zip_error_t* err) {
    return base::Errorf("xlsx: %s: %s", what, zip_error_strerror(err));
}

// The error belongs to the archive, so this has to run before the archive is discarded.
base::Error zipError(std::string_view what, zip_t* za) {
    return zipError(what, zip_get_error(za));
}

// Releases what libzip may have attached to the error, also when Write leaves by an exception.
struct zipErrorHolder {
    zip_error_t e;
    zipErrorHolder() { zip_error_init(&e); }
    ~zipErrorHolder() { zip_error_fini(&e); }
    zipErrorHolder(const zipErrorHolder&) = delete;
    zipErrorHolder& operator=(const zipErrorHolder&) = delete;
};

// Discarding drops the archive without writing it, which is what an exception on the way through
// Write calls for.
struct archiveCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};

void checkSheetName(std::string_view name) {
    if (!ValidSheetName(name)) throw base::Errorf("xlsx: nombre de hoja no válido: %q", name);
}

std::string argb(std::string_view rgb) {
    // The file format puts the alpha before the colour, so "336699" becomes "FF336699", fully
    // opaque. The digits are not checked.
    return "FF" + std::string(rgb);
}

std::string_view hAlignName(HAlign a) {
    switch (a) {
        case HAlign::Left:
            return "left";
        case HAlign::Center:
            return "center";
        case HAlign::Right:
            return "right";
        case HAlign::General:
            break;
    }
    return "general";
}

std::string_view vAlignName(VAlign a) {
    switch (a) {
        case VAlign::Center:
            return "center";
        case VAlign::Top:
            return "top";
        case VAlign::Bottom:
            break;
    }
    return "bottom";
}

// Index of `v` in `list`, appended when new.
template <class T>
size_t indexOf(std::vector<T>& list, const T& v) {
    // Positions follow first use and never change afterwards, which lets callers keep them as ids.
    // The search is linear, so the cost grows with the number of distinct entries.
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == v) return i;
    }
    list.push_back(v);
    return list.size() - 1;
}

// The properties of a Style that make up a font: styles that differ only in fill, border, format
// or alignment share one font entry.
struct fontKey {
    std::string name;
    double size;
    std::string color;
    bool bold, strike;
    friend bool operator==(const fontKey&, const fontKey&) = default;
};

}  // namespace

std::string ColumnName(int column) {
    if (column < 1 || column > kMaxColumns) throw base::Errorf("xlsx: columna fuera de rango: %d", column);
    std::string out;
    // Base 26 without a zero digit, hence the n - 1. For 28, 27 % 26 gives B and 27 / 26 leaves 1,
    // which gives A in front: "AB". 26 gives "Z" and 27 gives "AA".
    for (int n = column; n > 0; n = (n - 1) / 26)
        out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
    return out;
}

// Rows count from 1, so column 3 and row 7 give "C7". The column is checked by ColumnName, the row
// is not.
std::string CellRef(int column, int64_t row) {
    std::string out = ColumnName(column);
    appendInt(out, row);
    return out;
}

double SerialDateTime(base::CivilSecond t) {
    // Counting from 30 December 1899 matches spreadsheets from 1 March 1900 on, because they count
    // a 29 February 1900 that never was. Noon on 2000-01-01 is 36526.5: 36526 days and 43200 /
    // 86400 of one.
    const int64_t days = base::CivilDay(t) - base::CivilDay(1899, 12, 30);
    const int seconds = t.hour() * 3600 + t.minute() * 60 + t.second();
    return static_cast<double>(days) + seconds / 86400.0;
}

// Opens the next cell of the row and leaves its tag unclosed; each caller adds its own attributes
// and the end. Cells come strictly from left to right, and skipping one takes a Blank.
void RowWriter::begin(int style) {
    const int column = ++column_;
    if (column > kMaxColumns) throw base::Errorf("xlsx: más de %d columnas", kMaxColumns);
    // The names are kept for the whole sheet, so each column's letters are worked out once,
    // however many rows follow.
    while (static_cast<int>(names_->size()) < column) {
        names_->push_back(ColumnName(static_cast<int>(names_->size()) + 1));
    }
    *out_ += "<c r=\"";
    *out_ += (*names_)[static_cast<size_t>(column - 1)];
    *out_ += rowNumber_;
    *out_ += '"';
    // Style 0 is the default a cell has without the attribute, so leaving it out saves space.
    if (style != 0) {
        *out_ += " s=\"";
        appendInt(*out_, style);
        *out_ += '"';
    }
}

void RowWriter::Blank(int style) {
    begin(style);
    *out_ += "/>";
}

void RowWriter::String(int style, std::string_view text) {
    begin(style);
    // Inline strings keep the sheet streamable: no shared table to gather first.
    *out_ +=
        needsPreserve(text) ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">" : " t=\"inlineStr\"><is><t>";
    // Goes straight into the sheet's buffer, with no temporary string for each cell.
    appendEscaped(*out_, text);
    *out_ += "</t></is></c>";
}

void RowWriter::Integer(int style, int64_t value) {
    begin(style);
    *out_ += "><v>";
    appendInt(*out_, value);
    *out_ += "</v></c>";
}

void RowWriter::Number(int style, double value) {
    // Checked before begin, so a refused value leaves neither a half-open cell nor a column
    // counted. The file format has no text for infinity or NaN.
    if (!std::isfinite(value)) throw base::Error("xlsx: número no finito");
    begin(style);
    *out_ += "><v>";
    appendDouble(*out_, value);
    *out_ += "</v></c>";
}

bool ValidSheetName(std::string_view name) {
    // The order matters: front and back need a name that is not empty, and the UTF-8 test comes
    // before any counting of characters. The limit is 31 characters, not bytes. "History" is
    // reserved by spreadsheets and refused in any case.
    bool ok = !name.empty() && base::ValidUTF8(name) && base::CountRunes(name) <= 31 &&
              name.find_first_of(":\\/?*[]") == std::string_view::npos && name.front() != '\'' &&
              name.back() != '\'' && !base::EqualFold(name, "History");
    // Looks for characters that XML cannot carry and for control characters, tab and line feed
    // included. The bytes are known to be valid here, so each decoded rune moves the index on.
    for (size_t i = 0; ok && i < name.size();) {
        const base::Rune r = base::DecodeRune(name, i);
        ok = xmlChar(r.value) && !base::IsControl(r.value);
        i += r.size;
    }
    return ok;
}

Workbook::Workbook(std::string_view sheetName) : sheetName_(sheetName) {
    checkSheetName(sheetName);
    // Takes index 0 for the default style, which RowWriter counts on when it leaves out the
    // attribute for 0.
    styles_.push_back(Style{});
}

// Equal styles share an index, and a default Style gives 0. Calling this from the row source works
// too, since the styles part is made after the sheet.
int Workbook::AddStyle(const Style& style) {
    return static_cast<int>(indexOf(styles_, style));
}

void Workbook::SetColumnWidth(int column, double width) {
    if (column < 1 || column > kMaxColumns) throw base::Errorf("xlsx: columna fuera de rango: %d", column);
    widths_[column] = width;
}

// Rows count from 1. A height for a row that the source never delivers has no effect.
void Workbook::SetRowHeight(int64_t row, double points) {
    heights_[row] = points;
}

// 0 leaves the sheet without a frozen pane.
void Workbook::FreezeRows(int rows) {
    frozenRows_ = rows;
}

void Workbook::AutoFilter(int columns) {
    // Unlike a column number, 0 is allowed here and means no filter.
    if (columns < 0 || columns > kMaxColumns) throw base::Errorf("xlsx: columna fuera de rango: %d", columns);
    filterColumns_ = columns;
}

// Where the sheet stands between two calls of sheetChunk, which returns to libzip after every
// piece.
struct Workbook::sheetState {
    enum class Phase { Head, Rows, Tail, Done } phase = Phase::Head;
    // Write passes the final count to workbookXML, so the filter's range there agrees with the one
    // in the sheet.
    int64_t row = 0;  // rows written
    std::vector<std::string> names;
};

// Appends the next piece of the sheet and returns true while more may follow. The phases go Head,
// Rows, Tail, Done; Rows repeats until the source runs out.
bool Workbook::sheetChunk(sheetState& state, const RowSource& rows, std::string& out) {
    using Phase = sheetState::Phase;
    if (state.phase == Phase::Head) {
        out += kXMLHead;
        out += "<worksheet xmlns=\"";
        out += kMainNS;
        out += "\" xmlns:r=\"";
        out += kRelNS;
        out += "\">";
        out += "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">";
        if (frozenRows_ > 0) {
            // The first row that scrolls: with 2 frozen rows the pane starts at A3.
            const std::string topLeft = CellRef(1, frozenRows_ + 1);
            out += "<pane ySplit=\"";
            appendInt(out, frozenRows_);
            out += "\" topLeftCell=\"" + topLeft + "\" activePane=\"bottomLeft\" state=\"frozen\"/>";
            out +=
                "<selection pane=\"bottomLeft\" activeCell=\"" + topLeft + "\" sqref=\"" + topLeft + "\"/>";
        }
        // The schema fixes the order of these elements: views, default format, columns, then the
        // data. Spreadsheets may report a file as damaged when it differs.
        out += "</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
        if (!widths_.empty()) {
            out += "<cols>";
            for (const auto& [column, width] : widths_) {
                out += "<col min=\"";
                appendInt(out, column);
                out += "\" max=\"";
                appendInt(out, column);
                out += "\" width=\"";
                appendDouble(out, width);
                out += "\" customWidth=\"1\"/>";
            }
            out += "</cols>";
        }
        out += "<sheetData>";
        state.phase = Phase::Rows;
        return true;
    }
    if (state.phase == Phase::Rows) {
        RowWriter writer;
        writer.out_ = &out;
        writer.names_ = &state.names;
        // Tested between rows, so a row is never split and a piece can exceed the limit by part of
        // one. readPart hands in an empty buffer, so each call gets at least one row or the end.
        while (out.size() < kChunkBytes) {
            const size_t start = out.size();
            const int64_t number = state.row + 1;
            writer.rowNumber_.clear();
            appendInt(writer.rowNumber_, number);
            writer.column_ = 0;
            out += "<row r=\"";
            out += writer.rowNumber_;
            out += '"';
            // Looked up before the source is asked for the row, so a height set from within the
            // source reaches later rows, not the one being written.
            if (auto h = heights_.find(number); h != heights_.end()) {
                out += " ht=\"";
                appendDouble(out, h->second);
                out += "\" customHeight=\"1\"";
            }
            out += '>';
            if (!rows(writer)) {
                // The row was opened before the source could say there is none, so everything
                // since then is taken back, including cells written before it returned false.
                out.resize(start);
                state.phase = Phase::Tail;
                return true;
            }
            out += "</row>";
            // Counted only when complete, so the discarded last attempt does not enter the
            // filter's range.
            state.row = number;
        }
        return true;
    }
    if (state.phase == Phase::Tail) {
        out += "</sheetData>";
        if (filterColumns_ > 0) {
            // Covers the rows written: 3 columns and 120 rows give A1:C120. Without rows it is
            // held at row 1, because a row 0 does not exist.
            out +=
                "<autoFilter ref=\"A1:" + CellRef(filterColumns_, std::max<int64_t>(state.row, 1)) + "\"/>";
        }
        out +=
            "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
            "footer=\"0.3\"/>";
        out += "</worksheet>";
        state.phase = Phase::Done;
    }
    // Also reached right after the tail has been appended: false means nothing follows, and
    // readPart still delivers what is in the buffer.
    return false;
}

std::string Workbook::workbookXML(int64_t lastRow) const {
    std::string out(kXMLHead);
    out += "<workbook xmlns=\"";
    out += kMainNS;
    out += "\" xmlns:r=\"";
    out += kRelNS;
    out += "\"><bookViews><workbookView/></bookViews><sheets><sheet name=\"" + escaped(sheetName_) +
           "\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";
    if (filterColumns_ > 0) {
        // The range spreadsheets use to keep the filter; apostrophes in the name double.
        std::string quoted = "'";
        // For a sheet named L'any, 3 columns and 120 rows, the reference becomes
        // 'L''any'!$A$1:$C$120. XML escaping is applied to the finished text further down.
        for (char c : sheetName_) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        quoted += "'!$A$1:$" + ColumnName(filterColumns_) + "$";
        appendInt(quoted, std::max<int64_t>(lastRow, 1));
        out += "<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">" +
               escaped(quoted) + "</definedName></definedNames>";
    }
    out += "</workbook>";
    return out;
}

// Goes over the styles first to collect the distinct fonts, fills, borders and formats, because
// their tables come before the cell formats that point into them. The formats are written in the
// order of styles_, so an index from AddStyle is the number a cell carries.
std::string Workbook::stylesXML() const {
    std::vector<std::string> formats;  // custom codes, from id 164
    std::vector<fontKey> fonts;
    std::vector<std::string> fills;    // solid colours; 0 and 1 are the two fills every workbook starts with
    std::vector<std::string> borders;  // colours; 0 is no border
    // The empty entries hold the reserved places, so the first colour gets fill 2 or border 1.
    // They cannot match a real colour, since empty ones are not looked up.
    fills = {"", ""};
    borders = {""};
    std::string xfs;
    for (const Style& s : styles_) {
        // Every style looks up a font, and the default style comes first, so font 0 is the default
        // one.
        const size_t font = indexOf(fonts, fontKey{s.FontName, s.FontSize, s.FontColor, s.Bold, s.Strike});
        const size_t fill = s.FillColor.empty() ? 0 : indexOf(fills, s.FillColor);
        const size_t border = s.BorderColor.empty() ? 0 : indexOf(borders, s.BorderColor);
        // Ids below 164 belong to built-in formats; the first custom code gets 164, the next new
        // one 165.
        const size_t format = s.NumberFormat.empty() ? 0 : 164 + indexOf(formats, s.NumberFormat);
        const bool aligned = s.Horizontal != HAlign::General || s.Vertical != VAlign::Bottom || s.Wrap;
        xfs += "<xf numFmtId=\"" + std::to_string(format) + "\" fontId=\"" + std::to_string(font) +
               "\" fillId=\"" + std::to_string(fill) + "\" borderId=\"" + std::to_string(border) +
               "\" xfId=\"0\"";
        // The flags tell the reader to use the entry named; those at 0 are the defaults and need
        // none.
        if (format != 0) xfs += " applyNumberFormat=\"1\"";
        if (font != 0) xfs += " applyFont=\"1\"";
        if (fill != 0) xfs += " applyFill=\"1\"";
        if (border != 0) xfs += " applyBorder=\"1\"";
        if (!aligned) {
            xfs += "/>";
            continue;
        }
        xfs += " applyAlignment=\"1\"><alignment";
        if (s.Horizontal != HAlign::General)
            xfs += " horizontal=\"" + std::string(hAlignName(s.Horizontal)) + '"';
        if (s.Vertical != VAlign::Bottom) xfs += " vertical=\"" + std::string(vAlignName(s.Vertical)) + '"';
        if (s.Wrap) xfs += " wrapText=\"1\"";
        xfs += "/></xf>";
    }

    std::string out(kXMLHead);
    out += "<styleSheet xmlns=\"";
    out += kMainNS;
    out += "\">";
    // Left out when there are no custom codes, rather than written as an empty table.
    if (!formats.empty()) {
        out += "<numFmts count=\"" + std::to_string(formats.size()) + "\">";
        for (size_t i = 0; i < formats.size(); ++i) {
            out += "<numFmt numFmtId=\"" + std::to_string(164 + i) + "\" formatCode=\"" +
                   escaped(formats[i]) + "\"/>";
        }
        out += "</numFmts>";
    }
    out += "<fonts count=\"" + std::to_string(fonts.size()) + "\">";
    for (const fontKey& f : fonts) {
        out += "<font>";
        if (f.bold) out += "<b/>";
        if (f.strike) out += "<strike/>";
        out += "<sz val=\"";
        appendDouble(out, f.size);
        out += "\"/>";
        if (!f.color.empty()) out += "<color rgb=\"" + escaped(argb(f.color)) + "\"/>";
        out += "<name val=\"" + escaped(f.name) + "\"/><family val=\"2\"/></font>";
    }
    out += "</fonts><fills count=\"" + std::to_string(fills.size()) + "\">";
    // These two stand for the placeholders at 0 and 1, which is why the loop below starts at 2.
    out +=
        "<fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>";
    for (size_t i = 2; i < fills.size(); ++i) {
        out += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"" + escaped(argb(fills[i])) +
               "\"/><bgColor indexed=\"64\"/></patternFill></fill>";
    }
    out += "</fills><borders count=\"" + std::to_string(borders.size()) + "\">";
    out += "<border><left/><right/><top/><bottom/><diagonal/></border>";
    for (size_t i = 1; i < borders.size(); ++i) {
        const std::string color = "<color rgb=\"" + escaped(argb(borders[i])) + "\"/>";
        out += "<border>";
        // The order of the sides is set by the schema, so it must not be rearranged.
        for (std::string_view side : {"left", "right", "top", "bottom"}) {
            out += "<" + std::string(side) + " style=\"thin\">" + color + "</" + std::string(side) + ">";
        }
        out += "<diagonal/></border>";
    }
    // The one base format that the xfId="0" of each cell format and the "Normal" style refer to.
    out +=
        "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
        "</cellStyleXfs>";
    out += "<cellXfs count=\"" + std::to_string(styles_.size()) + "\">" + xfs + "</cellXfs>";
    out += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
    out += "</styleSheet>";
    return out;
}

// The row source is called during zip_close below, not before, and whatever it throws comes out of
// this call.
std::string Workbook::Write(const RowSource& rows) {
    std::exception_ptr failure;
    // Declared before the archive, which may still call on them while it goes.
    std::vector<std::unique_ptr<partSource>> sources;
    zipErrorHolder err;
    stringTarget target;
    zip_source_t* targetSource = zip_source_function_create(targetCallback, &target, &err.e);
    if (targetSource == nullptr) throw zipError("crear el archivo", &err.e);
    std::unique_ptr<zip_t, archiveCloser> za(zip_open_from_source(targetSource, ZIP_TRUNCATE, &err.e));
    if (!za) {
        // A successful open hands the source to the archive; after a failed one it is still ours
        // to free.
        zip_source_free(targetSource);
        throw zipError("abrir el archivo", &err.e);
    }

    sheetState sheet;
    // Listed in the order the archive holds them: the workbook and the styles
    // come after the sheet, whose writing settles the last row and the styles used.
    std::vector<std::pair<std::string, std::function<bool(std::string&)>>> parts;
    // Turns a function that makes a whole part into a producer of a single piece: it fills the
    // buffer and says that nothing follows.
    auto whole = [](std::function<std::string()> make) {
        return [make = std::move(make)](std::string& out) {
            out = make();
            return false;
        };
    };
    parts.emplace_back("[Content_Types].xml", whole([] { return std::string(kContentTypes); }));
    parts.emplace_back("_rels/.rels", whole([] {
                           return relationships({{"officeDocument", "xl/workbook.xml"}});
                       }));
    parts.emplace_back(
        "xl/_rels/workbook.xml.rels", whole([] {
            return relationships({{"worksheet", "worksheets/sheet1.xml"}, {"styles", "styles.xml"}});
        }));
    parts.emplace_back("xl/worksheets/sheet1.xml",
                       [&](std::string& out) { return sheetChunk(sheet, rows, out); });
    parts.emplace_back("xl/styles.xml", whole([&] { return stylesXML(); }));
    // Captures the state by reference, so the row count is read when libzip asks for this part and
    // not here, where it is still 0.
    parts.emplace_back("xl/workbook.xml", whole([&] { return workbookXML(sheet.row); }));

    for (auto& [name, produce] : parts) {
        // Held on the heap because libzip keeps the address, which has to stay put while the
        // vector grows and until the archive is closed.
        auto p = std::make_unique<partSource>();
        p->produce = std::move(produce);
        p->failure = &failure;
        zip_source_t* src = zip_source_function_create(partCallback, p.get(), &err.e);
        if (src == nullptr) throw zipError("preparar " + name, &err.e);
        const zip_int64_t index = zip_file_add(za.get(), name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source only when the entry was added.
            zip_source_free(src);
            throw zipError("agregar " + name, za.get());
        }
        // zlib's usual level: a third smaller than the fastest for some 40 % more time, and the
        // archive is what the process holds and sends.
        if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) < 0) {
            throw zipError("comprimir " + name, za.get());
        }
        sources.push_back(std::move(p));
    }

    if (zip_close(za.get()) < 0) {
        // The kept exception says what really went wrong, while libzip knows only of a failed
        // read. After a failure the archive is still open, and its owner discards it on the way
        // out.
        if (failure) std::rethrow_exception(failure);
        throw zipError("escribir el archivo", za.get());
    }
    // Without the release the deleter would discard an archive that no longer exists.
    static_cast<void>(za.release());  // zip_close freed it
    return std::move(target.content);
}

}  // namespace qv::xlsx
