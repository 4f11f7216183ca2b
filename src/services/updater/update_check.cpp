#include "services/updater/update_check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <array>

#include "services/updater/followed_get.h"

namespace hw::updater {
namespace {

// Far above a real answer (a version, an address and a signature of a few hundred bytes).
constexpr qint64 kMaxAnswerBytes = 1 << 20;

std::variant<UpdateOffer, std::string> readOffer(const QByteArray& body,
                                                 const SemanticVersion& current) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        return "malformed answer from the update server: " + error.errorString().toStdString();
    }
    if (!document.isObject())
        return std::string("malformed answer from the update server: not an object");
    const QJsonObject answer = document.object();
    std::array<std::string, 3> fields;
    const std::array<const char*, 3> names = {"version", "url", "signature"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const QJsonValue value = answer.value(QLatin1String(names[i]));
        if (!value.isString()) {
            return std::string("update answer has no text field \"") + names[i] + "\"";
        }
        fields[i] = value.toString().toStdString();
    }
    const auto& [version, url, signature] = fields;
    const auto offered = parseSemanticVersion(version);
    if (!offered) return "offered version \"" + version + "\" is not a semantic version";
    // A validly signed old release must never take a station back.
    if (compareVersions(*offered, current) <= 0) {
        return "offered version " + version + " is not newer than " + current.text();
    }
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || address.isRelative()) {
        return "update answer has no valid download address: " + url;
    }
    return UpdateOffer{version, address, signature};
}

// One check; it lives as a child of the network manager until it has answered.
class UpdateCheck : public QObject {
  public:
    UpdateCheck(QNetworkAccessManager& network, const SemanticVersion& current,
                const UpdateRequestLimits& limits, std::function<void(CheckOutcome)> done)
        : QObject(&network),
          current_(current),
          done_(std::move(done)),
          get_(network, jsonRequest(), limits.idleTimeout, 0,
               {.timedOut = "update check timed out: ",
                .noConnection = "cannot reach the update server: ",
                .refused = "update check: "},
               {.refuse = nullptr,
                .response = [this](QNetworkReply& reply) { response(reply); },
                .body = [this](QNetworkReply& reply) { take(reply); },
                .complete = [this](QNetworkReply& reply) { complete(reply); },
                .failed = [this](std::string text) { finish(std::move(text)); }}) {}

    void start(const QUrl& endpoint) { get_.start(endpoint); }

  private:
    static QNetworkRequest jsonRequest() {
        QNetworkRequest request;
        request.setRawHeader("Accept", "application/json");
        return request;
    }

    void response(QNetworkReply& reply) {
        const int status = statusOf(reply);
        if (status == 204) {
            finish(std::optional<UpdateOffer>());
        } else if (status != 200) {
            finish("update server answered " + statusText(reply));
        }
    }

    void take(QNetworkReply& reply) {
        body_ += reply.readAll();
        if (body_.size() > kMaxAnswerBytes)
            finish(std::string("update server's answer is too large"));
    }

    void complete(QNetworkReply& reply) {
        take(reply);
        if (finished_) return;
        if (reply.error() != QNetworkReply::NoError) {
            finish("update server's answer broke off: " + reply.errorString().toStdString());
            return;
        }
        auto offer = readOffer(body_, current_);
        if (auto* text = std::get_if<std::string>(&offer)) {
            finish(std::move(*text));
        } else {
            finish(std::optional<UpdateOffer>(std::get<UpdateOffer>(std::move(offer))));
        }
    }

    void finish(CheckOutcome outcome) {
        if (finished_) return;
        finished_ = true;
        get_.stop();
        deleteLater();
        done_(std::move(outcome));
    }

    SemanticVersion current_;
    std::function<void(CheckOutcome)> done_;
    FollowedGet get_;
    QByteArray body_;
    bool finished_ = false;
};

}  // namespace

void checkForUpdate(QNetworkAccessManager& network, const QUrl& endpoint,
                    const SemanticVersion& current, const UpdateRequestLimits& limits,
                    std::function<void(CheckOutcome)> done) {
    (new UpdateCheck(network, current, limits, std::move(done)))->start(endpoint);
}

}  // namespace hw::updater
