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

void HostBridge::callWithBytes(double id, const QString& command, const QString& argsJson,
                               const QString& bytesKey, const QString& base64) {
    Settle settle = settlerFor(id);
    const std::string name = command.toStdString();
    const auto origin = callingOrigin();
    if (!origin) {
        settle(CallResult::failure(commandNotAllowedText(name)));
        return;
    }
    const std::string key = bytesKey.toStdString();
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        settle(CallResult::failure("invalid args `" + key + "` for command `" + name +
                                   "`: invalid base64"));
        return;
    }
    native::AttachedBytes bytes{key, {decoded.decoded.cbegin(), decoded.decoded.cend()}};
    dispatcher_.dispatch(name, argsJson.toStdString(), std::move(bytes),
                         CallSite{windowLabel_, *origin}, std::move(settle));
}

void HostBridge::sendEvent(double channelId, const nlohmann::json& payload) {
    emit event(channelId, QString::fromStdString(payload.dump(
                              -1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace hw
