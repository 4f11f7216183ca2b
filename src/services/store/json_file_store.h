#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace hw {

// One JSON object kept in memory and mirrored to one file. The file is read once, at open;
// every save replaces the whole file atomically (a temporary file renamed over it), so a
// crash during a save leaves the previous file whole.
class JsonFileStore {
  public:
    // A missing file, one that cannot be read, or one that does not hold a JSON object opens
    // as an empty store; the next save replaces it.
    static JsonFileStore open(QString path);

    const nlohmann::json* find(std::string_view key) const;
    void set(const std::string& key, nlohmann::json value);
    bool erase(std::string_view key);

    // The file's content: two-space pretty print, non-ASCII as UTF-8, no final line break.
    std::string serialize() const;

    // Writes the file, creating missing folders. Returns the failure text, if any.
    std::optional<std::string> save() const;
    // Replaces the file at `path` with `content` atomically, creating missing folders; safe to
    // call on any thread. Returns the failure text, if any.
    static std::optional<std::string> write(const QString& path, const std::string& content);

    const QString& path() const { return path_; }

  private:
    JsonFileStore(QString path, nlohmann::json object)
        : path_(std::move(path)), object_(std::move(object)) {}

    QString path_;
    nlohmann::json object_;
};

}  // namespace hw
