#include "channel/host_bridge.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "channel/own_page.h"

namespace hw {

HostBridge::HostBridge(CommandDispatcher& dispatcher, std::string windowLabel,
                       std::function<QUrl()> currentPageUrl, QObject* parent)
    : QObject(parent),
      dispatcher_(dispatcher),
      windowLabel_(std::move(windowLabel)),
      currentPageUrl_(std::move(currentPageUrl)) {}

Settle HostBridge::settlerFor(double id) {
    QPointer<HostBridge> self(this);
    return [self, id](CallResult result) {
        const QString json = QString::fromStdString(result.json());
        // The application object is the context: reading `self` here, off the main thread,
        // would race with the bridge's destruction there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, ok = result.ok, json] {
                if (self) emit self->settled(id, ok, json);
            },
            Qt::QueuedConnection);
    };
}

std::optional<std::string> HostBridge::callingOrigin() const {
    const QUrl page = currentPageUrl_();
    if (!isOwnPage(page)) return std::nullopt;
    return originOf(page);
}

void HostBridge::call(double id, const QString& command, const QString& argsJson) {
    Settle settle = settlerFor(id);
    const std::string name = command.toStdString();
    const auto origin = callingOrigin();
    if (!origin) {
        settle(CallResult::failure(commandNotAllowedText(name)));
        return;
    }
    QPointer<HostBridge> self(this);
    EventSink events = [self](double channelId, const nlohmann::json& event) {
        if (self) self->sendEvent(channelId, event);
    };
    dispatcher_.dispatch(name, argsJson.toStdString(), CallSite{windowLabel_, *origin},
                         std::move(settle), std::move(events));
}

void HostBridge::bytesPart(double transfer, const QString& base64, bool first) {
    // Another page gets nothing stored; its call is refused in any case.
    if (!callingOrigin()) return;
    // A reloaded page numbers its transfers afresh: a first part drops what an earlier page
    // left under the same number.
    Transfer& entry = transfers_[transfer];
    if (first) entry = Transfer{};
    if (entry.malformed) return;
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        entry.malformed = true;
        return;
    }
    entry.bytes.insert(entry.bytes.end(), decoded.decoded.cbegin(), decoded.decoded.cend());
}

void HostBridge::callWithBytes(double id, const QString& command, const QString& argsJson,
                               const QString& bytesKey, double transfer) {
    Settle settle = settlerFor(id);
    const std::string name = command.toStdString();
    std::optional<Transfer> entry;
    if (const auto found = transfers_.find(transfer); found != transfers_.end()) {
        entry = std::move(found->second);
        transfers_.erase(found);
    }
    const auto origin = callingOrigin();
    if (!origin) {
        settle(CallResult::failure(commandNotAllowedText(name)));
        return;
    }
    const std::string key = bytesKey.toStdString();
    if (!entry || entry->malformed) {
        settle(CallResult::failure("invalid args `" + key + "` for command `" + name +
                                   "`: " + (entry ? "invalid base64" : "bytes not received")));
        return;
    }
    dispatcher_.dispatch(name, argsJson.toStdString(),
                         native::AttachedBytes{key, std::move(entry->bytes)},
                         CallSite{windowLabel_, *origin}, std::move(settle));
}

void HostBridge::sendEvent(double channelId, const nlohmann::json& payload) {
    emit event(channelId, QString::fromStdString(payload.dump(
                              -1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace hw
