/*
 * Keeps the refused update as a JSON object of two strings, "version" and "text". It is written
 * through an atomic save and read back only when both fields are strings.
 */
#include "services/updater/refused_update.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "services/updater/private_folder.h"

namespace hw::updater {
namespace {

QString nameOf(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

}  // namespace

std::optional<RefusedUpdate> loadRefusedUpdate(const std::filesystem::path& file) {
    QFile in(nameOf(file));
    // A file over 64 KiB is treated like a missing one.
    if (!in.open(QIODevice::ReadOnly) || in.size() > 64 * 1024) return std::nullopt;
    // Malformed JSON gives an empty object, so the string checks below return none.
    const QJsonObject record = QJsonDocument::fromJson(in.readAll()).object();
    const QJsonValue version = record.value(QLatin1String("version"));
    const QJsonValue text = record.value(QLatin1String("text"));
    if (!version.isString() || !text.isString()) return std::nullopt;
    return RefusedUpdate{version.toString().toStdString(), text.toString().toStdString()};
}

bool saveRefusedUpdate(const std::filesystem::path& file, const RefusedUpdate& refused) {
    if (!makePrivateFolder(file.parent_path())) return false;
    // QSaveFile writes a temporary file that only commit puts in place, so a failed write leaves
    // the old record.
    QSaveFile out(nameOf(file));
    if (!out.open(QIODevice::WriteOnly)) return false;
    const QJsonObject record{{QLatin1String("version"), QString::fromStdString(refused.version)},
                             {QLatin1String("text"), QString::fromStdString(refused.text)}};
    out.write(QJsonDocument(record).toJson());
    return out.commit();
}

}  // namespace hw::updater
