/*
 * Parses a multipart/form-data body in one forward pass, without holding the whole of it.
 * ReadMultipartForm checks the content type and boundary, then Parser pulls chunks into a buffer,
 * finds each delimiter, reads the part's header lines and streams its content to a text value or a
 * file. All parts share one memory budget, and a file that does not fit moves to disk through
 * TempWriter. The form owns the temporary files from the moment it records their paths, so its
 * destructor cleans up after success and failure alike.
 */
#include "api/multipart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/files.hpp"
#include "base/format.hpp"
#include "base/text.hpp"

namespace qv::api {

namespace {

namespace fs = std::filesystem;

// What one read asks for; the buffer can therefore run ahead of the parse position by about this
// much.
constexpr size_t kChunk = 64u << 10;
// A part's head (its header lines) longer than this is no form a browser sends.
constexpr size_t kMaxPartHead = 16u << 10;
// Also bounds the tail that body() holds back: with 70 characters the delimiter is 74 bytes and at
// most 73 wait for the next read.
constexpr size_t kMaxBoundary = 70;

// The false marks a form that is badly built, as opposed to a body over its size limit.
MultipartError malformed(const std::string& why) {
    return MultipartError(false, "formulario multipart: " + why);
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text pass through
// untouched.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The parameters of a header value such as `form-data; name="a"; filename="b"`,
// names in lower case; the value before the first ";" under "".
std::vector<std::pair<std::string, std::string>> headerParams(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t semi = value.find(';');
    // This entry is added even for an empty value, so callers may read params[0] without a check.
    // Without a ";" the whole value lands here.
    out.emplace_back("", lower(trim(value.substr(0, semi))));
    size_t i = semi == std::string_view::npos ? value.size() : semi + 1;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';')) ++i;
        size_t eq = value.find('=', i);
        // Trailing text with no "=" is dropped, not refused.
        if (eq == std::string_view::npos) break;
        std::string name = lower(trim(value.substr(i, eq - i)));
        i = eq + 1;
        std::string v;
        if (i < value.size() && value[i] == '"') {
            ++i;
            bool closed = false;
            while (i < value.size()) {
                char c = value[i++];
                // A backslash makes the next character literal, so a quoted \" does not end the
                // value.
                if (c == '\\' && i < value.size()) {
                    v.push_back(value[i++]);
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    v.push_back(c);
                }
            }
            if (!closed) throw malformed("comillas sin cerrar en un encabezado");
            while (i < value.size() && value[i] != ';') ++i;
        } else {
            size_t end = value.find(';', i);
            if (end == std::string_view::npos) end = value.size();
            v = std::string(trim(value.substr(i, end - i)));
            i = end;
        }
        out.emplace_back(std::move(name), std::move(v));
    }
    return out;
}

const std::string* param(const std::vector<std::pair<std::string, std::string>>& params,
                         std::string_view name) {
    // Starts at 1 to pass over the unnamed main value. The first of several equal names wins, and
    // the pointer lives only as long as the vector.
    for (size_t i = 1; i < params.size(); ++i) {
        if (params[i].first == name) return &params[i].second;
    }
    return nullptr;
}

// A temporary file being written; closed (not removed) when it goes: the
// form that names its path removes it.
class TempWriter {
public:
    TempWriter() = default;
    TempWriter(const TempWriter&) = delete;
    TempWriter& operator=(const TempWriter&) = delete;
    ~TempWriter() { Close(); }

    fs::path Open(const fs::path& dir) {
        fs::path folder = dir.empty() ? base::TempFolder() : dir;
        std::string pattern = (folder / "qv-upload-XXXXXX").string();
        // mkstemp replaces the X's in the string itself, so it needs a writable buffer, and the
        // real path is known only afterwards.
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0)
            throw base::Errorf("crear un archivo temporal en %s: %s", folder.string(), std::strerror(errno));
        return fs::path(pattern);
    }

    void Write(std::string_view data) {
        if (base::WriteAllResult r = base::WriteAll(fd_, data); r.error != 0) {
            // A failed write is reported with its error number and not as a MultipartError, so
            // callers can tell a disk problem from a bad form.
            throw base::WriteError(base::Format("escribir un archivo temporal: %s", std::strerror(r.error)),
                                   r.error);
        }
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        // Resetting the descriptor lets Close run again from the destructor without closing a
        // number the system may have reused.
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

class Parser {
public:
    // Keeps references to the reader, options and form, which must outlive the parser. dash_ finds
    // the first delimiter, delim_ the later ones.
    Parser(const std::string& boundary, const ReadFn& read, const MultipartOptions& options,
           MultipartForm& form)
        : dash_("--" + boundary), delim_("\r\n--" + boundary), read_(read), options_(options), form_(form) {}

    void Run() {
        skipPreamble();
        while (true) {
            // The two bytes after a delimiter decide: "--" ends the form, and anything else must
            // be padding and a line break before the next part.
            if (!fill(2)) throw malformed("falta el final del formulario");
            // Text after the closing delimiter is ignored.
            if (buf_.compare(pos_, 2, "--") == 0) return;  // the closing delimiter
            skipPadding();
            if (!fill(2) || buf_.compare(pos_, 2, "\r\n") != 0) throw malformed("delimitador mal formado");
            pos_ += 2;
            readPart();
        }
    }

private:
    size_t avail() const { return buf_.size() - pos_; }

    // Reads until at least `n` bytes are buffered; false at the end of the body.
    bool fill(size_t n) {
        while (avail() < n) {
            if (!more()) return false;
        }
        return true;
    }

    // One more read into the buffer; false at the end of the body.
    bool more() {
        if (eof_) return false;
        // Consumed bytes are dropped only once they fill half the buffer, which keeps the copying
        // low. This shifts every index, so positions found before a call to more() must be
        // searched for again after it.
        if (pos_ > 0 && pos_ >= buf_.size() / 2) {
            buf_.erase(0, pos_);
            pos_ = 0;
        }
        size_t have = buf_.size();
        buf_.resize(have + kChunk);
        size_t got = read_(buf_.data() + have, kChunk);
        // Cuts the buffer back to what arrived, so later searches never see the unused zero bytes.
        buf_.resize(have + got);
        if (got == 0) {
            eof_ = true;
            return false;
        }
        total_ += got;
        // Counts the raw body, preamble and headers included. With a limit of 500, byte 500 passes
        // and byte 501 throws, before the chunk that holds it is parsed.
        if (total_ > options_.maxBody) throw MultipartError(true, "el cuerpo supera el límite");
        return true;
    }

    void skipPreamble() {
        while (true) {
            size_t at = buf_.find(dash_, pos_);
            // The first delimiter may open the body with no line break before it, so delim_ cannot
            // be used for this search.
            if (at != std::string::npos && (at == 0 || (at >= 2 && buf_.compare(at - 2, 2, "\r\n") == 0))) {
                pos_ = at + dash_.size();
                return;
            }
            if (at != std::string::npos) {
                pos_ = at + 1;
                continue;
            }
            // Drops the preamble but keeps enough for a delimiter cut by the read and its line
            // break: with the boundary "XyZ", the last 7 bytes.
            if (avail() > dash_.size() + 2) pos_ = buf_.size() - dash_.size() - 2;
            if (!more()) throw malformed("no hay ninguna parte");
        }
    }

    void skipPadding() {
        while (fill(1) && (buf_[pos_] == ' ' || buf_[pos_] == '\t')) ++pos_;
    }

    void readPart() {
        // A part without header lines starts with the blank line itself.
        size_t end;
        while (true) {
            if (avail() >= 2 && buf_.compare(pos_, 2, "\r\n") == 0) {
                end = pos_;
                break;
            }
            end = buf_.find("\r\n\r\n", pos_);
            if (end != std::string::npos) {
                // Keeps the last header's own line break inside the head, so the loop below finds
                // one for every line. In "A: b\r\n\r\nx" the match is at 4, end becomes 6, and the
                // content starts at 8.
                end += 2;
                break;
            }
            if (avail() > kMaxPartHead) throw malformed("encabezados de una parte demasiado largos");
            if (!more()) throw malformed("una parte termina antes de sus encabezados");
        }
        // Checked again because a single read can bring in a head over the limit together with its
        // end.
        if (end - pos_ > kMaxPartHead) throw malformed("encabezados de una parte demasiado largos");
        std::string name;
        std::optional<std::string> fileName;
        // This view points into the buffer, so nothing may read more until the loop is done; name
        // and fileName are copies for that reason.
        std::string_view head(buf_.data() + pos_, end - pos_);
        while (!head.empty()) {
            size_t eol = head.find("\r\n");
            std::string_view line = head.substr(0, eol);
            head.remove_prefix(eol + 2);
            size_t colon = line.find(':');
            if (colon == std::string_view::npos) throw malformed("encabezado sin «:»");
            if (lower(trim(line.substr(0, colon))) != "content-disposition") continue;
            auto params = headerParams(line.substr(colon + 1));
            if (params[0].second != "form-data") continue;
            if (const std::string* n = param(params, "name")) name = *n;
            if (const std::string* f = param(params, "filename")) fileName = *f;
        }
        pos_ = end + 2;

        if (name.empty()) {
            // The content of a part without a name is discarded, but it must still be consumed to
            // reach the next delimiter.
            body([](std::string_view) {});
        } else if (fileName) {
            // The presence of a filename makes a part a file, even when it is empty.
            readFile(std::move(name), std::move(*fileName));
        } else {
            std::string value;
            body([&](std::string_view piece) {
                // Charged before the append, so a field over the budget fails without growing
                // further.
                take(piece.size());
                value.append(piece);
            });
            form_.values.emplace_back(std::move(name), std::move(value));
        }
    }

    // Counts bytes against the memory budget of a text field.
    void take(size_t n) {
        // memory_ never exceeds maxMemory, so the subtraction cannot wrap, whereas adding n to
        // memory_ could overflow.
        if (n > options_.maxMemory - memory_) throw malformed("un campo de texto es demasiado grande");
        memory_ += n;
    }

    void readFile(std::string name, std::string fileName) {
        // The entry goes into the form before any content arrives, so if a later read throws, the
        // form already knows the path to remove.
        MultipartForm::File& file = form_.files.emplace_back();
        file.Field = std::move(name);
        file.FileName = std::move(fileName);
        TempWriter out;
        bool onDisk = false;
        body([&](std::string_view piece) {
            file.Size += piece.size();
            // With a budget of 40, 3 bytes used by a field and 30 by this file, a piece of 9
            // exceeds the 7 left: the 30 are written out, memory_ returns to 3, and the 9 follow.
            if (!onDisk && piece.size() <= options_.maxMemory - memory_) {
                memory_ += piece.size();
                file.Data.append(piece);
                return;
            }
            if (!onDisk) {
                file.Path = out.Open(options_.tempDir);
                onDisk = true;
                // Must come before the swap, which empties Data. The swap also frees its storage,
                // which clear() need not do.
                memory_ -= file.Data.size();
                out.Write(file.Data);
                std::string().swap(file.Data);
            }
            out.Write(piece);
        });
    }

    // Passes the part's body to `sink` up to the next delimiter and leaves
    // the position just after that delimiter.
    template <class Sink>
    void body(Sink&& sink) {
        while (true) {
            size_t at = buf_.find(delim_, pos_);
            if (at != std::string::npos) {
                // delim_ begins with the line break, so that break is not part of the content.
                // This last piece may be empty.
                sink(std::string_view(buf_.data() + pos_, at - pos_));
                pos_ = at + delim_.size();
                return;
            }
            // Keep what could be the beginning of a delimiter.
            if (avail() >= delim_.size()) {
                // A whole delimiter would have been found, so only its first bytes can be at the
                // end. With a 7-byte delimiter and 20 bytes buffered, 14 are passed on and 6 wait.
                size_t safe = avail() - (delim_.size() - 1);
                sink(std::string_view(buf_.data() + pos_, safe));
                pos_ += safe;
            }
            if (!more()) throw malformed("una parte no termina");
        }
    }

    std::string dash_;
    std::string delim_;
    const ReadFn& read_;
    const MultipartOptions& options_;
    MultipartForm& form_;
    std::string buf_;
    size_t pos_ = 0;
    size_t total_ = 0;
    size_t memory_ = 0;
    bool eof_ = false;
};

}  // namespace

std::string MultipartForm::File::Read(size_t limit) const {
    if (Path.empty()) return Data.substr(0, limit);
    std::ifstream in(Path, std::ios::binary);
    if (!in) throw base::Errorf("abrir el archivo temporal %s", Path.string());
    // Sized by the smaller of limit and Size, so a large limit allocates nothing extra and a
    // temporary file shorter than recorded counts as a failure.
    std::string out(std::min(limit, Size), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    if (static_cast<size_t>(in.gcount()) != out.size()) {
        throw base::Errorf("leer el archivo temporal %s", Path.string());
    }
    return out;
}

MultipartForm::MultipartForm(MultipartForm&& other) noexcept
    : values(std::move(other.values)), files(std::move(other.files)) {
    // The source must name no paths any more, or its destructor would delete files this form now
    // owns.
    other.files.clear();
}

MultipartForm& MultipartForm::operator=(MultipartForm&& other) noexcept {
    if (this != &other) {
        // The old files go first, since their paths are lost once the list is replaced. The
        // self-check keeps a form from deleting its own files.
        RemoveFiles();
        values = std::move(other.values);
        files = std::move(other.files);
        other.files.clear();
    }
    return *this;
}

MultipartForm::~MultipartForm() {
    RemoveFiles();
}

std::vector<std::string> MultipartForm::Values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : values) {
        if (n == name) out.push_back(v);
    }
    return out;
}

std::vector<const MultipartForm::File*> MultipartForm::Files(std::string_view name) const {
    // The pointers refer to entries of this form and are no longer valid once RemoveFiles runs or
    // the form is destroyed.
    std::vector<const File*> out;
    for (const File& f : files) {
        if (f.Field == name) out.push_back(&f);
    }
    return out;
}

void MultipartForm::RemoveFiles() noexcept {
    for (const File& f : files) {
        if (f.Path.empty()) continue;
        std::error_code ec;  // a file already gone is what was wanted
        fs::remove(f.Path, ec);
    }
    files.clear();
}

MultipartForm ReadMultipartForm(std::string_view contentType, const ReadFn& read,
                                const MultipartOptions& options) {
    auto params = headerParams(contentType);
    // headerParams has already lowered the type, so "Multipart/Form-Data" passes; the boundary
    // keeps its case.
    if (params[0].second != "multipart/form-data") throw malformed("no es multipart/form-data");
    const std::string* boundary = param(params, "boundary");
    if (boundary == nullptr || boundary->empty() || boundary->size() > kMaxBoundary) {
        throw malformed("falta el delimitador");
    }
    MultipartForm form;
    // On a failure the form goes, and with it every temporary file made so far.
    Parser(*boundary, read, options, form).Run();
    return form;
}

}  // namespace qv::api
