#include "app/instance_lock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "app/platform.h"

namespace hw {
namespace {

constexpr char kLockFile[] = "instance.lock";
constexpr char kSocketNameFile[] = "instance.socket";
constexpr char kSocketPrefix[] = "hoopwright-voru-";

// The hand-over: a later start sends the request line, the holder does what it does on a
// hand-over and answers with the reply line.
constexpr char kRequest[] = "show\n";
constexpr char kReply[] = "shown\n";
constexpr qint64 kLineLimit = 64;
// A peer that says nothing sensible is dropped after this long.
constexpr int kPeerTimeoutMs = 5000;
// One attempt's wait for the holder's reply; a holder whose event loop has not started yet
// takes its time.
constexpr int kReplyWaitMs = 3000;
constexpr int kRetryMs = 100;
// The longest socket path every POSIX system takes (sockaddr_un's sun_path, with its end).
constexpr qsizetype kSocketPathLimit = 100;
// A path of a socket elsewhere (Windows pipes, long folders) with room to spare.
constexpr qint64 kNameFileLimit = 4096;

// The socket lives in the user's own runtime folder where there is one: not among the
// temporary folder's files, and out of other users' reach. A path too long for a socket
// address falls back to a plain name, which Qt puts in the temporary folder.
QString newSocketName() {
    QString name = QLatin1String(kSocketPrefix);
    for (int i = 0; i < 4; ++i) {
        name += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16,
                                         QLatin1Char('0'));
    }
    const QString folder = localSocketFolder();
    if (folder.isEmpty()) return name;
    const QString path = QDir(folder).filePath(name);
    return path.toLocal8Bit().size() < kSocketPathLimit ? path : name;
}

// Only a name this program makes is used: the file could hold anything.
bool isSocketName(const QString& name) {
    static const QRegularExpression pattern(QLatin1String("^") + QLatin1String(kSocketPrefix) +
                                            QLatin1String("[0-9a-f]{32}$"));
    const QString file = QFileInfo(name).fileName();
    return pattern.match(file).hasMatch() && (file == name || QDir::isAbsolutePath(name));
}

QString readSocketName(const QString& folder) {
    QFile file(QDir(folder).filePath(kSocketNameFile));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString name = QString::fromLocal8Bit(file.read(kNameFileLimit)).trimmed();
    return isSocketName(name) ? name : QString();
}

// Asks the holder listening under `name` to take over; true once it replied.
bool handOverTo(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kReplyWaitMs)) return false;
    socket.write(kRequest);
    QDeadlineTimer deadline(kReplyWaitMs);
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            return false;
        }
    }
    return socket.readLine(kLineLimit) == kReply;
}

// Answers one later start: reads its request line, hands over, replies.
void answer(QLocalSocket* peer, const std::function<void()>& handOver) {
    if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > kLineLimit) peer->abort();
        return;
    }
    const QByteArray request = peer->readLine(kLineLimit);
    if (request != kRequest) {
        peer->abort();
        return;
    }
    if (handOver) handOver();
    peer->write(kReply);
    peer->disconnectFromServer();
}

}  // namespace

// Builds an InstanceLock for claimInstance, whose constructor is private.
struct InstanceLockAccess {
    static std::unique_ptr<InstanceLock> make(QString folder) {
        return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(folder)));
    }
    static bool tryLock(InstanceLock& lock) { return lock.tryLock(std::chrono::milliseconds(0)); }
    static QLockFile::LockError error(const InstanceLock& lock) { return lock.lock_->error(); }
    static std::optional<std::string> answer(InstanceLock& lock) {
        return lock.answerLaterStarts();
    }
};

InstanceLock::InstanceLock(QString folder)
    : folder_(std::move(folder)),
      lock_(std::make_unique<QLockFile>(QDir(folder_).filePath(kLockFile))) {
    // The lock guards the whole life of the program: it is never stale by age, only when its
    // process is gone.
    lock_->setStaleLockTime(0);
}

InstanceLock::~InstanceLock() {
    stopAnswering();
    lock_->unlock();
}

void InstanceLock::onHandOver(std::function<void()> handOver) { handOver_ = std::move(handOver); }

bool InstanceLock::held() const { return lock_->isLocked(); }

QString InstanceLock::lockFile() const { return QDir(folder_).filePath(kLockFile); }

bool InstanceLock::tryLock(std::chrono::milliseconds wait) {
    return lock_->tryLock(static_cast<int>(wait.count()));
}

void InstanceLock::release() {
    stopAnswering();
    lock_->unlock();
}

std::optional<std::string> InstanceLock::takeBack(std::chrono::milliseconds wait) {
    if (held()) return std::nullopt;
    if (!tryLock(wait)) {
        return "the instance lock " + lockFile().toStdString() + " is still held by another process";
    }
    return answerLaterStarts();
}

std::optional<std::string> InstanceLock::answerLaterStarts() {
    // A socket that a crashed holder left behind is removed; a live holder cannot exist now.
    const QString left = readSocketName(folder_);
    if (!left.isEmpty()) QLocalServer::removeServer(left);

    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = newSocketName();
    if (!server->listen(name)) {
        return "cannot listen for later starts: " + server->errorString().toStdString();
    }
    QLocalServer* listening = server.get();
    QObject::connect(listening, &QLocalServer::newConnection, listening, [this, listening] {
        while (QLocalSocket* peer = listening->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer,
                             [this, peer] { answer(peer, handOver_); });
            QTimer::singleShot(kPeerTimeoutMs, peer, [peer] { peer->abort(); });
            answer(peer, handOver_);
        }
    });

    QSaveFile file(QDir(folder_).filePath(kSocketNameFile));
    const QByteArray line = name.toLocal8Bit() + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(line) != line.size() || !file.commit()) {
        return "cannot write " + file.fileName().toStdString() + ": " +
               file.errorString().toStdString();
    }
    server_ = std::move(server);
    return std::nullopt;
}

void InstanceLock::stopAnswering() {
    if (!server_) return;
    server_.reset();  // closes it and removes its socket
    if (held()) QFile::remove(QDir(folder_).filePath(kSocketNameFile));
}

InstanceClaim claimInstance(const QString& dataFolder, std::chrono::milliseconds patience) {
    if (!QDir().mkpath(dataFolder)) {
        return LockUnavailable{"cannot create the data folder " + dataFolder.toStdString()};
    }
    auto lock = InstanceLockAccess::make(dataFolder);
    QDeadlineTimer deadline(patience);
    for (;;) {
        if (InstanceLockAccess::tryLock(*lock)) {
            // Held all the same when later starts cannot be answered: they then wait for this
            // one and give up, rather than run beside it.
            if (auto error = InstanceLockAccess::answer(*lock)) {
                std::fprintf(stderr, "warning: %s\n", error->c_str());
                std::fflush(stderr);
            }
            return lock;
        }
        if (InstanceLockAccess::error(*lock) != QLockFile::LockFailedError) {
            return LockUnavailable{"cannot create the lock file " + lock->lockFile().toStdString()};
        }
        const QString name = readSocketName(dataFolder);
        if (!name.isEmpty() && handOverTo(name)) return HandedOver{};
        if (deadline.hasExpired()) {
            return HolderSilent{"another instance holds " + lock->lockFile().toStdString() +
                                " but did not answer"};
        }
        QThread::msleep(kRetryMs);
    }
}

}  // namespace hw
