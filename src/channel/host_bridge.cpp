#include "channel/host_bridge.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <utility>

#include "channel/own_page.h"

namespace hw {

HostBridge::HostBridge(CommandDispatcher& dispatcher, AnswerBytes& answerBytes,
                       std::string windowLabel, std::function<QUrl()> currentPageUrl,
                       QObject* parent)
    : QObject(parent),
      dispatcher_(dispatcher),
      answerBytes_(answerBytes),
      windowLabel_(std::move(windowLabel)),
      currentPageUrl_(std::move(currentPageUrl)) {
    // The answers leave when the main thread has handled all it had to handle and is about to
    // wait: a flush posted behind them would cost a turn of the event loop of its own, which
    // doubles a lone call's round trip. A thread that stays busy (on some platforms the loop
    // does not announce a wait while events are pending) sends them after a few milliseconds.
    answersDue_.setSingleShot(true);
    answersDue_.setTimerType(Qt::PreciseTimer);
    answersDue_.setInterval(std::chrono::milliseconds(5));
    connect(&answersDue_, &QTimer::timeout, this, &HostBridge::flushAnswers);
    auto* events = QAbstractEventDispatcher::instance(thread());
    if (!events || !connect(events, &QAbstractEventDispatcher::aboutToBlock, this,
                            &HostBridge::flushAnswers)) {
        answersDue_.setInterval(0);
    }
}

namespace {

// A load's name is the runtime's random text; anything longer is no load of its own.
constexpr qsizetype kLoadNameLimit = 64;

// Fetching from the own scheme costs a request of the engine's own, more than a message
// does for a small answer: bytes up to this size travel in the answer as base64.
constexpr std::size_t kInlineBytes = 64 * 1024;

std::string bytesBeside(AnswerBytes& held, std::vector<std::uint8_t> bytes) {
    if (bytes.size() <= kInlineBytes) {
        const QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
        return "{\"base64\":\"" + raw.toBase64().toStdString() + "\"}";
    }
    return "{\"ticket\":\"" + held.hold(std::move(bytes)) + "\"}";
}

// One answer of settledBatch: [id, ok, value] or, with bytes beside it, [id, ok, value, bytes].
std::string answerText(double id, bool ok, const std::string& valueJson,
                       const std::string& besideJson = {}) {
    std::string text = '[' + nlohmann::json(id).dump() + (ok ? ",true," : ",false,") + valueJson;
    if (!besideJson.empty()) text += ',' + besideJson;
    return text + ']';
}

}  // namespace

bool HostBridge::admit(const QString& load) {
    if (load.isEmpty() || load.size() > kLoadNameLimit) return false;
    const std::string name = load.toStdString();
    if (name == load_) return true;
    if (retired_.contains(name)) return false;
    // A new document: whatever the load before it still has coming belongs to no page now.
    if (!load_.empty()) retired_.insert(load_);
    load_ = name;
    transfers_.clear();
    answers_.clear();
    answersDue_.stop();
    return true;
}

Settle HostBridge::settlerFor(double id) {
    QPointer<HostBridge> self(this);
    return [self, id, load = load_, &held = answerBytes_](CallResult result) {
        // Turned into text where it settled, off the main thread when it settled there.
        std::string answer =
            answerText(id, result.ok, result.json(),
                       result.bytes ? bytesBeside(held, std::move(*result.bytes)) : std::string());
        // The application object is the context: reading `self` here, off the main thread,
        // would race with the bridge's destruction there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, load, answer = std::move(answer)] {
                if (self) self->queueAnswer(load, answer);
            },
            Qt::QueuedConnection);
    };
}

void HostBridge::queueAnswer(const std::string& load, const std::string& answer) {
    if (load != load_) return;
    if (answers_.empty()) {
        answers_ += '[';
        answersDue_.start();
    } else {
        answers_ += ',';
    }
    answers_ += answer;
}

void HostBridge::flushAnswers() {
    if (answers_.empty()) return;
    answersDue_.stop();
    answers_ += ']';
    emit settledBatch(QString::fromStdString(load_),
                      QString::fromStdString(std::exchange(answers_, std::string())));
}

std::optional<std::string> HostBridge::callingOrigin() const {
    const QUrl page = currentPageUrl_();
    if (!isOwnPage(page)) return std::nullopt;
    return originOf(page);
}

void HostBridge::callBatch(const QString& load, const QString& callsJson) {
    if (!admit(load)) return;  // a page that is gone gets no answers
    const auto calls = nlohmann::json::parse(callsJson.toStdString(), nullptr, false);
    if (!calls.is_array()) return;  // nothing in it can be answered
    const auto origin = callingOrigin();
    for (const auto& entry : calls) {
        if (!entry.is_array() || entry.empty() || !entry[0].is_number()) continue;
        const double id = entry[0].get<double>();
        if (entry.size() != 3 || !entry[1].is_string() || !entry[2].is_string()) {
            settlerFor(id)(CallResult::failure("malformed call"));
            continue;
        }
        const auto& command = entry[1].get_ref<const std::string&>();
        if (!origin) {
            settlerFor(id)(CallResult::failure(commandNotAllowedText(command)));
            continue;
        }
        call(id, command, entry[2].get_ref<const std::string&>(), *origin);
    }
}

void HostBridge::call(double id, const std::string& command, const std::string& argsJson,
                      const std::string& origin) {
    QPointer<HostBridge> self(this);
    EventSink events = [self, load = load_](double channelId, const nlohmann::json& event) {
        if (self) self->sendEvent(load, channelId, event);
    };
    dispatcher_.dispatch(command, argsJson, CallSite{windowLabel_, origin}, settlerFor(id),
                         std::move(events));
}

void HostBridge::bytesPart(const QString& load, double transfer, const QString& base64,
                           bool first) {
    // Another page gets nothing stored; its call is refused in any case.
    if (!admit(load) || !callingOrigin()) return;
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

void HostBridge::callWithBytes(const QString& load, double id, const QString& command,
                               const QString& argsJson, const QString& bytesKey, double transfer) {
    if (!admit(load)) return;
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

void HostBridge::callWithHeldBytes(const QString& load, double id, const QString& command,
                                   const QString& argsJson, const QString& bytesKey,
                                   const QString& ticket) {
    if (!admit(load)) return;
    const std::string name = command.toStdString();
    const auto origin = callingOrigin();
    if (!origin) {
        settlerFor(id)(CallResult::failure(commandNotAllowedText(name)));
        return;
    }
    auto bytes = answerBytes_.take(ticket.toStdString());
    if (!bytes) {
        // Gone with their lifetime: the page still has them and sends them after all.
        queueAnswer(load_, answerText(id, false, "null", R"({"resend":true})"));
        return;
    }
    dispatcher_.dispatch(name, argsJson.toStdString(),
                         native::AttachedBytes{bytesKey.toStdString(), std::move(*bytes)},
                         CallSite{windowLabel_, *origin}, settlerFor(id));
}

void HostBridge::sendEvent(const std::string& load, double channelId,
                           const nlohmann::json& payload) {
    if (load != load_) return;
    emit event(QString::fromStdString(load), channelId,
               QString::fromStdString(
                   payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace hw
