/*
 * Holds one JSON object in memory: open parses the file once, find, set and erase change only
 * memory, and save writes serialize's text through write, which also takes content built
 * elsewhere.
 */
#include "services/store/json_file_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace hw {

JsonFileStore JsonFileStore::open(QString path) {
    QFile file(path);
    nlohmann::json object = nlohmann::json::object();
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // With exceptions off, bad input parses to a discarded value, which is not an object, so
        // the store opens empty.
        auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (parsed.is_object()) object = std::move(parsed);
    }
    return JsonFileStore(std::move(path), std::move(object));
}

const nlohmann::json* JsonFileStore::find(std::string_view key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

void JsonFileStore::set(const std::string& key, nlohmann::json value) {
    object_[key] = std::move(value);
}

bool JsonFileStore::erase(std::string_view key) {
    const auto it = object_.find(key);
    if (it == object_.end()) return false;
    object_.erase(it);
    return true;
}

std::string JsonFileStore::serialize() const {
    // Invalid UTF-8 in strings is replaced rather than thrown, so serializing does not fail on it.
    return object_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> JsonFileStore::save() const { return write(path_, serialize()); }

std::optional<std::string> JsonFileStore::write(const QString& path, const std::string& content) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        return "cannot create folder " + info.absolutePath().toStdString();
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return path.toStdString() + ": " + file.errorString().toStdString();
    }
    // A short write or a failed commit cancels the save and leaves the old file; the error text is
    // taken before cancelWriting.
    if (file.write(content.data(), static_cast<qint64>(content.size())) !=
            static_cast<qint64>(content.size()) ||
        !file.commit()) {
        const std::string error = file.errorString().toStdString();
        file.cancelWriting();
        return path.toStdString() + ": " + error;
    }
    return std::nullopt;
}

}  // namespace hw
