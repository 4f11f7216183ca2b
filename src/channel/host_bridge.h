#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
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
    // As call(), with one bytes argument `bytesKey` carried beside the argument text as base64:
    // a design as base64 is a third of its size as a number array and decodes in one pass.
    void callWithBytes(double id, const QString& command, const QString& argsJson,
                       const QString& bytesKey, const QString& base64);

  signals:
    void settled(double id, bool ok, const QString& json);
    void event(double channelId, const QString& json);

  private:
    // Settles from any thread; the answer always reaches the page from the main thread.
    Settle settlerFor(double id);
    // The origin of the page shown when it is the program's own, else nothing.
    std::optional<std::string> callingOrigin() const;

    CommandDispatcher& dispatcher_;
    std::string windowLabel_;
    std::function<QUrl()> currentPageUrl_;
};

}  // namespace hw
