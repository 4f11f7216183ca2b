#pragma once
// Small helpers the native suites share: a scratch folder, files and stand-in programs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "native/native_answer.h"

namespace hw::native::testing {

// A fresh folder under the temporary folder, removed with everything in it afterwards.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // The names directly inside, sorted.
    std::vector<std::string> names() const;

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& content);
// A shell script made executable: a stand-in for an outside program.
void write_script(const std::filesystem::path& path, const std::string& body);

// A JSON array text of the bytes, as the page sends them.
std::string byte_array_json(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> bytes_of(const std::string& text);

// The answer a handler gave, captured synchronously.
struct CapturedAnswer {
    bool handled = false;
    int replies = 0;
    NativeAnswer answer;
};

}  // namespace hw::native::testing
