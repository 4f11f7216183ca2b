// Unlocks a collection of the session's gnome-keyring with its password, as a login does:
// the Secret Service's own Unlock only ever offers a prompt, which nobody could answer in a
// test. Whole-program tests use it to unlock the keyring they locked under the program.
// Usage: hw-keyring-unlock COLLECTION-PATH   (standard input holds the password, every byte of
// it, as gnome-keyring-daemon --unlock reads one)
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <cstdio>

namespace {

// A Secret Service secret: (session, parameters, value, content type).
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(Secret)

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: hw-keyring-unlock COLLECTION-PATH < password\n", stderr);
        return 2;
    }
    qDBusRegisterMetaType<Secret>();
    const QString service = QStringLiteral("org.freedesktop.secrets");
    const QString root = QStringLiteral("/org/freedesktop/secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();

    // A "plain" session: the password travels unencrypted, on this connection only.
    QDBusMessage open = QDBusMessage::createMethodCall(
        service, root, QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open);
    if (opened.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "OpenSession: %s\n", qPrintable(opened.errorMessage()));
        return 1;
    }
    const auto session = opened.arguments().value(1).value<QDBusObjectPath>();

    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) return 1;
    const QByteArray password = input.readAll();
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        service, root, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(QDBusObjectPath(QString::fromLocal8Bit(argv[1])))
           << QVariant::fromValue(Secret{session, {}, password, QStringLiteral("text/plain")});
    const QDBusMessage unlocked = bus.call(unlock);
    if (unlocked.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "UnlockWithMasterPassword: %s\n", qPrintable(unlocked.errorMessage()));
        return 1;
    }
    return 0;
}
