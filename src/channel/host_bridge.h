#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "channel/answer_bytes.h"
#include "channel/command_dispatcher.h"

namespace hw {

// The object the page reaches over the web channel as `host`. Calls are accepted only while
// the page shown is the program's own; every call settles exactly once.
class HostBridge : public QObject {
    Q_OBJECT

  public:
    // A result that is bytes waits in `answerBytes` for the page to fetch it.
    HostBridge(CommandDispatcher& dispatcher, AnswerBytes& answerBytes, std::string windowLabel,
               std::function<QUrl()> currentPageUrl, QObject* parent = nullptr);

    // Streams one event to the page's channel handler; callable from the main thread.
    void sendEvent(double channelId, const nlohmann::json& event);

  public slots:
    // The calls the page made in one turn of its event loop, in order, as JSON text:
    // [[id, command, argsJson], ...]. Each call costs the channel a message and an answer of
    // its own otherwise; a run asks a thousand existence tests at once.
    void callBatch(const QString& callsJson);
    // One part of the bytes of a transfer, as base64; `first` starts the transfer afresh.
    // The channel's cost grows faster than a message's size, so a design crosses in parts
    // of 32 KiB of text, each decoded as it arrives.
    void bytesPart(double transfer, const QString& base64, bool first);
    // As call(), with one bytes argument `bytesKey`: the bytes of `transfer`, which ends here.
    void callWithBytes(double id, const QString& command, const QString& argsJson,
                       const QString& bytesKey, double transfer);

    // As callWithBytes, with bytes the page got as an answer and did not change: those held
    // under `ticket`. When they are held no more, the answer asks the page to send them.
    void callWithHeldBytes(double id, const QString& command, const QString& argsJson,
                           const QString& bytesKey, const QString& ticket);

  signals:
    // Answers in the order they settled, as JSON text: [[id, ok, value], ...]; all those that
    // came in while the main thread was busy travel together. A result that is bytes is
    // [id, true, null, {base64}] when small, else [id, true, null, {ticket}]: the page
    // fetches those from the own scheme.
    void settledBatch(const QString& answersJson);
    void event(double channelId, const QString& json);

  private:
    void call(double id, const std::string& command, const std::string& argsJson,
              const std::string& origin);
    void queueAnswer(const std::string& answer);
    void flushAnswers();
    // Settles from any thread; the answer always reaches the page from the main thread.
    Settle settlerFor(double id);
    // The origin of the page shown when it is the program's own, else nothing.
    std::optional<std::string> callingOrigin() const;

    CommandDispatcher& dispatcher_;
    AnswerBytes& answerBytes_;
    std::string windowLabel_;
    std::function<QUrl()> currentPageUrl_;
    struct Transfer {
        std::vector<std::uint8_t> bytes;
        bool malformed = false;
    };
    std::map<double, Transfer> transfers_;
    std::string answers_;  // the next settledBatch, without its closing bracket
    QTimer answersDue_;
};

}  // namespace hw
