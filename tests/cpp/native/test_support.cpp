/*
 * Helpers for the native suites. ScratchFolder makes a uniquely named folder under the system temp
 * folder and removes it recursively when destroyed. The file helpers read and write raw bytes, and
 * write_script turns a body into an executable sh script.
 */
#include "test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hw::native::testing {

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hw-native-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern holds the created path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchFolder::names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted because directory iteration order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_text(const std::filesystem::path& path, const std::string& content) {
    // trunc makes a shorter write replace a longer file entirely.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

std::string byte_array_json(const std::vector<std::uint8_t>& bytes) {
    std::string json = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) json += ',';
        json += std::to_string(bytes[i]);
    }
    return json + "]";
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace hw::native::testing
