#include "channel/host_bridge.h"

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

void HostBridge::call(double id, const QString& command, const QString& argsJson) {
    // Answers may come from a worker thread; they always reach the page from the main thread.
    QPointer<HostBridge> self(this);
    Settle settle = [self, id](CallResult result) {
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

    const std::string name = command.toStdString();
    const QUrl page = currentPageUrl_();
    if (!isOwnPage(page)) {
        settle(CallResult::failure(commandNotAllowedText(name)));
        return;
    }
    const std::string origin = originOf(page);
    EventSink events = [self](double channelId, const nlohmann::json& event) {
        if (self) self->sendEvent(channelId, event);
    };
    dispatcher_.dispatch(name, argsJson.toStdString(), CallSite{windowLabel_, origin},
                         std::move(settle), std::move(events));
}

void HostBridge::sendEvent(double channelId, const nlohmann::json& payload) {
    emit event(channelId, QString::fromStdString(payload.dump(
                              -1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace hw
