// conf.ini on any bytes: it reads or is refused with IniError; what reads
// writes back to text that holds the same values, and a value set on it reads
// back as it was set, with every other key unchanged.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "platform/ini.hpp"
#include "support.hpp"

using qv::fuzz::require;
using qv::platform::IniError;
using qv::platform::IniFile;

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

struct Key {
    std::string section;
    std::string key;
};

// The section and key of each key line, as a reader that follows the headers sees them.
std::vector<Key> keysOf(std::string_view text) {
    std::vector<Key> out;
    std::string section = "DEFAULT";
    auto trim = [](std::string_view s) { return qv::base::TrimSpace(s); };
    if (text.starts_with(kBOM)) text.remove_prefix(kBOM.size());
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            section = std::string(trim(line.substr(1, line.rfind(']') - 1)));
        } else {
            out.push_back({section, std::string(trim(line.substr(0, line.find_first_of("=:"))))});
        }
    }
    return out;
}

IniFile parse(std::string_view text) {
    try {
        return IniFile::Parse(text);
    } catch (const IniError&) {
        std::abort();  // text the writer made must read
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    IniFile file;
    try {
        file = IniFile::Parse(in);
    } catch (const IniError& e) {
        require(e.Line >= 1);
        return 0;
    }
    const std::string text = file.Text();
    // Not byte for byte: a line ending in carriage returns comes back with
    // one fewer, and line endings may change with it.
    const IniFile again = parse(text);
    const std::vector<Key> keys = keysOf(in);
    for (const Key& k : keys) {
        require(file.HasSection(k.section));
        require(file.Get(k.section, k.key).has_value());
        require(again.Get(k.section, k.key) == file.Get(k.section, k.key));
    }

    // A value made of the input's own bytes, set on the first key and on a new one.
    const std::string value(in.substr(0, std::min<size_t>(in.size(), 24)));
    std::vector<Key> targets = {{"SQLite", "path"}};
    // A key whose name begins with a byte order mark would, rewritten on the
    // first line, read as the file's mark and a shorter key.
    if (!keys.empty() && !keys.front().key.starts_with(kBOM)) targets.insert(targets.begin(), keys.front());
    for (const Key& k : targets) {
        IniFile changed = file;
        try {
            changed.Set(k.section, k.key, value);
        } catch (const qv::base::Error&) {
            continue;  // a value the file cannot hold is refused
        }
        const IniFile read = parse(changed.Text());
        require(read.Get(k.section, k.key) == value);
        for (const Key& other : keys) {
            if (other.section == k.section && other.key == k.key) continue;
            require(read.Get(other.section, other.key) == file.Get(other.section, other.key));
        }
    }
    return 0;
}
