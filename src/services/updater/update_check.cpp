/*
 * Asks the update server once whether a newer version is offered and turns the answer into a
 * CheckOutcome. checkForUpdate creates an UpdateCheck parented to the session. Its request reports
 * the head, the body bytes and completion, while a progress watch fed with the moved byte counts
 * ends it on stalls. Whichever path ends first calls finish, which stops both, schedules the
 * object's deletion and hands over the outcome.
 */
#include "services/updater/update_check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <array>

#include "services/http/followed_request.h"
#include "services/http/progress_watch.h"
#include "services/updater/request_texts.h"

namespace hw::updater {
namespace {

// Far above a real answer (a version, an address and a signature of a few hundred bytes).
constexpr qint64 kMaxAnswerBytes = 1 << 20;

// Accepts only an object with the string fields version, url and signature, a strictly parsed
// version above the running one, and a valid absolute address; the signature is passed on
// unchecked.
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
        // Offering the running 1.4.0, or offering 1.4.0-rc.1 while 1.4.0 runs, is refused.
        return "offered version " + version + " is not newer than " + current.text();
    }
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    // StrictMode refuses sloppy input instead of repairing it, and isRelative refuses an address
    // without a scheme, such as "/pkg.tar.gz".
    if (!address.isValid() || address.isRelative()) {
        return "update answer has no valid download address: " + url;
    }
    return UpdateOffer{version, address, signature};
}

// One check; it lives as a child of the session until it has answered.
class UpdateCheck : public QObject {
  public:
    // Because the session is the parent, the check is deleted along with it, and done is then
    // never called.
    UpdateCheck(http::Session& session, const QUrl& endpoint, const SemanticVersion& current,
                const UpdateRequestLimits& limits, std::function<void(CheckOutcome)> done)
        : QObject(&session),
          current_(current),
          limits_(limits),
          done_(std::move(done)),
          get_(session, jsonRequest(endpoint),
               nullptr,
               {.head = [this](const http::Head& head, const QUrl&) { response(head); },
                .bytes = [this](const char* data, std::size_t size) { return take(data, size); },
                .moved = [this](std::int64_t count) { watch_.moved(count); },
                .done = [this](std::optional<http::Failure> failure) { complete(failure); }},
               http::userAgent()),
          watch_(limits.progressRules(), [this](http::ProgressWatch::Stall stall) {
              // A stall ends the check through finish like any other outcome, so a later head or
              // completion is ignored.
              finish("update check timed out: " + stallText(stall, limits_));
          }) {}

    void start() {
        get_.start();
        watch_.setWaiting(true);
    }

  private:
    static http::Hop jsonRequest(const QUrl& endpoint) {
        http::Hop hop;
        hop.url = endpoint;
        hop.headers = {{"Accept", "application/json"}};
        return hop;
    }

    void response(const http::Head& head) {
        // A 204 means no update is offered and any status but 200 is a failure, so only a 200
        // answer's body is taken and read.
        if (head.status == 204) {
            finish(std::optional<UpdateOffer>());
        } else if (head.status != 200) {
            finish("update server answered " + statusText(head));
        } else {
            get_.setBody(http::Exchange::Body::Take);
        }
    }

    // Inside the transfer: only keeps the bytes.
    bool take(const char* data, std::size_t size) {
        body_.append(data, static_cast<qsizetype>(size));
        // The body keeps growing until the cap is passed; complete checks the same size first, so
        // an oversized answer is reported as too large whatever failure comes with it.
        return body_.size() <= kMaxAnswerBytes;
    }

    void complete(const std::optional<http::Failure>& failure) {
        if (body_.size() > kMaxAnswerBytes) {
            return finish(std::string("update server's answer is too large"));
        }
        if (failure) {
            switch (failure->kind) {
                case http::Failure::Kind::Refused:
                    return finish("update check: " + failure->reason);
                case http::Failure::Kind::NoConnection:
                    return finish("cannot reach the update server: " + failure->reason);
                default:
                    return finish("update server's answer broke off: " + failure->reason);
            }
        }
        auto offer = readOffer(body_, current_);
        if (auto* text = std::get_if<std::string>(&offer)) {
            finish(std::move(*text));
        } else {
            finish(std::optional<UpdateOffer>(std::get<UpdateOffer>(std::move(offer))));
        }
    }

    void finish(CheckOutcome outcome) {
        // The stall, the head and completion can each reach finish; the flag lets only the first
        // outcome through.
        if (finished_) return;
        finished_ = true;
        // Both are stopped before the callback, so neither calls back into an object about to be
        // deleted; deleteLater waits for the event loop, so this object and its members stay valid
        // while done_ runs.
        get_.stop();
        watch_.stop();
        deleteLater();
        done_(std::move(outcome));
    }

    SemanticVersion current_;
    UpdateRequestLimits limits_;
    std::function<void(CheckOutcome)> done_;
    http::FollowedRequest get_;
    http::ProgressWatch watch_;
    QByteArray body_;
    bool finished_ = false;
};

}  // namespace

// The check is owned through its session parent and deletes itself in finish, so nothing is
// returned.
void checkForUpdate(http::Session& session, const QUrl& endpoint, const SemanticVersion& current,
                    const UpdateRequestLimits& limits, std::function<void(CheckOutcome)> done) {
    (new UpdateCheck(session, endpoint, current, limits, std::move(done)))->start();
}

}  // namespace hw::updater
