#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "channel/command_dispatcher.h"

namespace hw {

// The object the page reaches over the web channel as `host`. Calls are accepted only while
// the page shown is the program's own; every call settles exactly once.
class HostBridge : public QObject {
    Q_OBJECT

  public:
    HostBridge(CommandDispatcher& dispatcher, std::string windowLabel,
               std::function<QUrl()> currentPageUrl, QObject* parent = nullptr);

    // Streams one event to the page's channel handler; callable from the main thread.
    void sendEvent(double channelId, const nlohmann::json& event);

  public slots:
    void call(double id, const QString& command, const QString& argsJson);

  signals:
    void settled(double id, bool ok, const QString& json);
    void event(double channelId, const QString& json);

  private:
    CommandDispatcher& dispatcher_;
    std::string windowLabel_;
    std::function<QUrl()> currentPageUrl_;
};

}  // namespace hw
