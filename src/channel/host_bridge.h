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
#include <set>
#include <string>
#include <vector>

#include "channel/answer_bytes.h"
#include "channel/command_dispatcher.h"

namespace hw {

// The object the page reaches over the web channel as `host`. Calls are accepted only while
// the page shown is the program's own; every call of the current page load settles exactly
// once.
//
// Every message names the page load that sent it: a text the page's runtime draws at random
// when its document is created. The page numbers its calls afresh at each load, so an answer
// is tied to its load, not only to its number: the first message of a new load retires the
// load before it, whose later calls are not run and whose answers and events are dropped.
class HostBridge : public QObject {
    Q_OBJECT

  public:
    // A result that is bytes waits in `answerBytes` for the page to fetch it.
    HostBridge(CommandDispatcher& dispatcher, AnswerBytes& answerBytes, std::string windowLabel,
               std::function<QUrl()> currentPageUrl, QObject* parent = nullptr);

  public slots:
    // The calls the page made in one turn of its event loop, in order, as JSON text:
    // [[id, command, argsJson], ...]. Each call costs the channel a message and an answer of
    // its own otherwise; a run asks a thousand existence tests at once.
    void callBatch(const QString& load, const QString& callsJson);
    // One part of the bytes of a transfer, as base64; `first` starts the transfer afresh.
    // The channel's cost grows faster than a message's size, so a design crosses in parts
    // of 32 KiB of text, each decoded as it arrives.
    void bytesPart(const QString& load, double transfer, const QString& base64, bool first);
    // As call(), with one bytes argument `bytesKey`: the bytes of `transfer`, which ends here.
    void callWithBytes(const QString& load, double id, const QString& command,
                       const QString& argsJson, const QString& bytesKey, double transfer);

    // As callWithBytes, with bytes the page got as an answer and did not change: those held
    // under `ticket`. When they are held no more, the answer asks the page to send them.
    void callWithHeldBytes(const QString& load, double id, const QString& command,
                           const QString& argsJson, const QString& bytesKey,
                           const QString& ticket);

  signals:
    // Answers in the order they settled, as JSON text: [[id, ok, value], ...]; all those that
    // came in while the main thread was busy travel together. A result that is bytes is
    // [id, true, null, {base64}] when small, else [id, true, null, {ticket}]: the page
    // fetches those from the own scheme. `load` is the page load whose calls they answer.
    void settledBatch(const QString& load, const QString& answersJson);
    // One event for the channel `channelId` that the page load `load` opened.
    void event(const QString& load, double channelId, const QString& json);

  private:
    // Whether messages of `load` are still taken; a load not seen before becomes the current
    // one and retires the one before.
    bool admit(const QString& load);
    void call(double id, const std::string& command, const std::string& argsJson,
              const std::string& origin);
    // Dropped unless `load` is still the current load.
    void queueAnswer(const std::string& load, const std::string& answer);
    void sendEvent(const std::string& load, double channelId, const nlohmann::json& event);
    void flushAnswers();
    // Settles from any thread; the answer always reaches the page from the main thread, and
    // only while the current load is the one that made the call.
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
    std::map<double, Transfer> transfers_;  // of the current load
    std::string load_;                      // the current page load
    std::set<std::string> retired_;         // the loads before it
    std::string answers_;  // the next settledBatch, without its closing bracket
    QTimer answersDue_;
};

}  // namespace hw
