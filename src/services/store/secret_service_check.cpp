/*
 * Asks the Secret Service on the session bus over D-Bus whether it can serve secrets without a
 * prompt, and whether it holds an item for a key. check runs a chain of asynchronous calls.
 * ReadAlias("default") finds the default collection, a Properties Get reads its Locked flag, and
 * an Unlock is tried only if the collection is locked; any prompt it makes is dismissed. Each step
 * hands the same done on, so done is called once, with nullopt when the store is usable or with a
 * reason text. holds makes one SearchItems call and answers through its own callback.
 */
#include "services/store/secret_service_check.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace hw {
namespace {

const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
// The path the Secret Service gives for "no object", such as an alias that names no collection or
// an unlock that needs no prompt.
const QString kNoObject = QStringLiteral("/");

// Calls a method of the Secret Service; `answered` gets the reply, or the error's text.
void call(const QDBusMessage& message, std::chrono::milliseconds timeout,
          std::function<void(const QDBusMessage& reply)> answered,
          CredentialStoreCheck::Done failed) {
    // Without a connection the chain ends at once through failed, with the bus's last error
    // appended when there is one.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        failed("no session bus" + (why.isEmpty() ? std::string() : ": " + why.toStdString()));
        return;
    }
    // The watcher has no parent. The finished handler frees it with deleteLater, which defers
    // deletion to the event loop, so reading its reply right after is still valid.
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(message, static_cast<int>(timeout.count())), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [answered = std::move(answered),
                      failed = std::move(failed)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusMessage reply = finished->reply();
                         // Every error reply, a timeout included, goes to failed and any other
                         // reply goes to answered, so each call ends in exactly one of the two.
                         if (reply.type() == QDBusMessage::ErrorMessage) {
                             failed(reply.errorMessage().toStdString());
                         } else {
                             answered(reply);
                         }
                     });
}

QDBusMessage serviceCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kServicePath, kServiceInterface, method);
}

void unlockWithoutPrompt(const QString& collection, std::chrono::milliseconds timeout,
                         CredentialStoreCheck::Done done) {
    QDBusMessage unlock = serviceCall(QStringLiteral("Unlock"));
    // Unlock takes an array of object paths, and only the default collection is passed.
    unlock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)});
    call(
        unlock, timeout,
        [collection, done](const QDBusMessage& reply) {
            // The first reply argument lists the objects unlocked at once; the second is the
            // prompt path, which is "/" when no prompt is needed.
            const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
            if (unlocked.contains(QDBusObjectPath(collection))) {
                done(std::nullopt);
                return;
            }
            // The service wants to ask for a password: the prompt it made is dismissed, never
            // shown.
            const auto prompt = reply.arguments().value(1).value<QDBusObjectPath>().path();
            if (!prompt.isEmpty() && prompt != kNoObject) {
                // Dismiss is sent without waiting for its reply, and done is called right after.
                QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
                    kService, prompt, QStringLiteral("org.freedesktop.Secret.Prompt"),
                    QStringLiteral("Dismiss")));
            }
            done("the default collection is locked and does not unlock without a password prompt");
        },
        done);
}

void checkLocked(const QString& collection, std::chrono::milliseconds timeout,
                 CredentialStoreCheck::Done done) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // Properties.Get takes the interface name and the property name; the value comes back wrapped
    // in a D-Bus variant.
    get << kCollectionInterface << QStringLiteral("Locked");
    call(
        get, timeout,
        [collection, timeout, done](const QDBusMessage& reply) {
            // toBool also gives false for an empty variant, which takes the first branch.
            const QVariant locked = reply.arguments().value(0).value<QDBusVariant>().variant();
            if (!locked.toBool()) {
                done(std::nullopt);
            } else {
                unlockWithoutPrompt(collection, timeout, done);
            }
        },
        // A default alias that names no collection, as a keyring daemon without a login
        // keyring answers.
        [done](std::optional<std::string> why) {
            // When the error carries no text, the reason reads "there is no default collection
            // ()".
            done("there is no default collection (" + why.value_or("") + ")");
        });
}

}  // namespace

void SecretServiceCheck::check(Done done) {
    QDBusMessage readAlias = serviceCall(QStringLiteral("ReadAlias"));
    readAlias << QStringLiteral("default");
    call(
        readAlias, callTimeout_,
        [timeout = callTimeout_, done](const QDBusMessage& reply) {
            // An empty path or "/" means the alias is unset, and done gets the reason without any
            // further call.
            const auto collection = reply.arguments().value(0).value<QDBusObjectPath>().path();
            if (collection.isEmpty() || collection == kNoObject) {
                done("there is no default collection");
                return;
            }
            // The lambda holds a copy of the timeout rather than this, so later steps read no
            // member of the check object.
            checkLocked(collection, timeout, done);
        },
        done);
}

void SecretServiceCheck::holds(const std::string& key, HoldsDone done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(false);  // no session bus: no Secret Service that could hold anything
        return;
    }
    // The a{ss} map type must be registered with the D-Bus type system before it can be
    // marshalled. The function-local static does this on the first call only.
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    (void)registered;
    // The attributes QtKeychain gives its items: the key as "user", the service as "server".
    QMap<QString, QString> attributes{{QStringLiteral("user"), QString::fromStdString(key)},
                                      {QStringLiteral("server"), QString::fromStdString(service_)}};
    QDBusMessage search = serviceCall(QStringLiteral("SearchItems"));
    // SearchItems takes the attributes as a dictionary and matches items that carry all of them.
    search << QVariant::fromValue(attributes);
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(search, static_cast<int>(callTimeout_.count())), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusMessage reply = finished->reply();
                         if (reply.type() == QDBusMessage::ErrorMessage) {
                             // Nobody serves the name: nothing is held. Any other failure
                             // cannot tell, and a pairing is never given up on a guess.
                             const QString name = reply.errorName();
                             // True for every other error name, such as a timeout or a denial,
                             // which reports the key as held.
                             done(name != QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") &&
                                  name != QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"));
                             return;
                         }
                         const auto unlocked =
                             qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
                         const auto locked =
                             qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(1));
                         // The reply holds two lists, unlocked and locked matches, and a match in
                         // either one counts as held.
                         done(!unlocked.isEmpty() || !locked.isEmpty());
                     });
}

std::unique_ptr<CredentialStoreCheck> systemCredentialStoreCheck(const std::string& service) {
    // Here the system check is always the Secret Service check.
    return std::make_unique<SecretServiceCheck>(service);
}

}  // namespace hw
