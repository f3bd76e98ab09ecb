#pragma once

// Reading back what the writer made, for tests: the parts of an archive and
// pieces of their XML.

#include <gtest/gtest.h>
#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv::xlsx::testing {

// The parts of an archive, in the order it holds them; the archive's
// consistency is checked first.
inline std::vector<std::pair<std::string, std::string>> Unzip(const std::string& bytes) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (za == nullptr) {
        zip_source_free(src);
        throw std::runtime_error(zip_error_strerror(&err));
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(f, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
        zip_fclose(f);
        out.emplace_back(st.name, std::move(data));
    }
    zip_discard(za);
    return out;
}

// The content of the archive's entry of that name; empty when it has none.
inline std::string Entry(const std::string& bytes, const std::string& name) {
    for (auto& [n, data] : Unzip(bytes)) {
        if (n == name) return data;
    }
    return "";
}

// The XML between the first `open` and the `close` after it.
inline std::string Between(const std::string& xml, const std::string& open, const std::string& close) {
    const size_t a = xml.find(open);
    if (a == std::string::npos) return "<missing " + open + ">";
    const size_t b = xml.find(close, a + open.size());
    return xml.substr(a + open.size(), b - a - open.size());
}

}  // namespace qv::xlsx::testing
