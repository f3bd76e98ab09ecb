#pragma once

// A multipart/form-data body read as it arrives: the whole body bounded, at
// most a fixed number of bytes of the form held in memory, the file parts
// past that written to temporary files. A form removes its temporary files
// when it goes, and a failed read removes those it had made, so no path
// leaves one behind.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace qv::api {

struct MultipartOptions {
    // The body may take this many bytes; one more fails the read as too large.
    size_t maxBody = 0;
    // Bytes of the form's parts kept in memory, together; a file part that
    // does not fit goes to a temporary file, a text field that does not fit
    // fails the read.
    size_t maxMemory = 8u << 20;
    // Folder of the temporary files; empty for the system's.
    std::filesystem::path tempDir;
};

// Why a body could not be read as a form.
class MultipartError : public base::Error {
public:
    MultipartError(bool tooLarge, std::string text) : base::Error(std::move(text)), TooLarge(tooLarge) {}
    // The body went over MultipartOptions::maxBody.
    bool TooLarge = false;
};

class MultipartForm {
public:
    struct File {
        std::string Field;
        std::string FileName;
        size_t Size = 0;
        // Held in memory when Path is empty.
        std::string Data;
        std::filesystem::path Path;

        // At most `limit` bytes of the file. Throws base::Error when a
        // temporary file cannot be read.
        std::string Read(size_t limit) const;
    };

    MultipartForm() = default;
    MultipartForm(MultipartForm&& other) noexcept;
    MultipartForm& operator=(MultipartForm&& other) noexcept;
    MultipartForm(const MultipartForm&) = delete;
    MultipartForm& operator=(const MultipartForm&) = delete;
    ~MultipartForm();

    // Every value of the text field `name`, in order.
    std::vector<std::string> Values(std::string_view name) const;
    // Every file sent under `name`, in order.
    std::vector<const File*> Files(std::string_view name) const;
    // Deletes the temporary files now; the form then holds no file.
    void RemoveFiles() noexcept;

    std::vector<std::pair<std::string, std::string>> values;
    std::vector<File> files;
};

// Pulls up to `size` bytes into `data`; 0 at the end of the body.
using ReadFn = std::function<size_t(char* data, size_t size)>;

// Reads the body of a request whose Content-Type is `contentType`. Throws
// MultipartError (too large, or not a well-formed form) and passes on what
// `read` throws.
MultipartForm ReadMultipartForm(std::string_view contentType, const ReadFn& read,
                                const MultipartOptions& options);

}  // namespace qv::api
