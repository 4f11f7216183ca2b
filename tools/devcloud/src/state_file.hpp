#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "http_json.hpp"

namespace devcloud {

// The file in which the cloud keeps its records between runs (--state FILE).
class StateFile {
  public:
    explicit StateFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }
    // The saved document; nothing when the file does not exist yet. Throws std::exception
    // when it exists but cannot be read or is not a JSON object.
    std::optional<json> load() const;
    // Replaces the file in one step, so a run killed while saving leaves the previous
    // records whole; the error text when it cannot.
    std::optional<std::string> store(const json& document) const;

  private:
    std::filesystem::path path_;
};

}  // namespace devcloud
