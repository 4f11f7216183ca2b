/*
 * Drives libcurl's multi interface from the Qt event loop. libcurl names the sockets to watch and
 * the time to wake; the session turns these into QSocketNotifiers and a single-shot timer, and
 * each event runs one action through act. After each action, handOver gives arrived heads and then
 * finished transfers to their Exchange objects, outside libcurl's callbacks. Exchanges are looked
 * up by serial, so one destroyed during delivery is skipped. Once none has been in flight for
 * idleConnectionLifetime, the multi handle is rebuilt to drop its cached connections.
 */
#include "services/http/session.h"

#include <QMetaObject>
#include <mutex>

#include "services/http/exchange.h"

namespace hw::http {
namespace {

void globalInit() {
    static std::once_flag once;
    // call_once runs the global setup once per process, when the first session is built.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::shared_ptr<Session> Session::shared() {
    // Hands out the same session while any owner holds it; after the last owner lets go, the next
    // call builds a fresh one.
    static std::weak_ptr<Session> current;
    if (auto session = current.lock()) return session;
    auto session = std::make_shared<Session>();
    current = session;
    return session;
}

Session::Session(SessionOptions options) : options_(std::move(options)) {
    globalInit();
    // TLS sessions and name lookups outlive a retired connection cache; the connections
    // themselves belong to the multi handle.
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    idleConnections_.setSingleShot(true);
    QObject::connect(&idleConnections_, &QTimer::timeout, this,
                     [this] { retireIdleConnections(); });
    makeMulti();
}

Session::~Session() {
    for (auto& [serial, exchange] : exchanges_) {
        curl_multi_remove_handle(multi_, exchange->handle());
        exchange->detach();
    }
    sockets_.clear();
    curl_multi_cleanup(multi_);
    curl_share_cleanup(share_);
}

void Session::makeMulti() {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Session::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Session::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, options_.maxConnections);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, options_.maxConnectionsPerHost);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, options_.keptConnections);
}

// libcurl closes a connection past its age only when it looks for one to reuse; without
// further requests the cache is dropped as a whole once the session has been idle that long.
void Session::retireIdleConnections() {
    // Runs only with no exchange in flight; add stops this timer, so a full idle period must pass.
    if (!exchanges_.empty()) return;
    sockets_.clear();
    timer_.stop();
    // Cleanup closes the cached connections, and a fresh multi handle with the same limits
    // replaces it; the old handle's notifiers and timer were cleared first.
    curl_multi_cleanup(multi_);
    makeMulti();
}

void Session::add(Exchange& exchange) {
    idleConnections_.stop();
    // Recorded by serial before libcurl sees the handle, so handOver can find it.
    exchanges_[exchange.serial()] = &exchange;
    curl_multi_add_handle(multi_, exchange.handle());
    kick();
}

void Session::remove(Exchange& exchange) {
    // A second removal finds no serial and returns before touching libcurl.
    if (exchanges_.erase(exchange.serial()) == 0) return;
    curl_multi_remove_handle(multi_, exchange.handle());
    if (exchanges_.empty()) idleConnections_.start(options_.idleConnectionLifetime);
}

void Session::kick() {
    // Inside act, libcurl is already in the middle of an action, so nothing is started; otherwise
    // a zero timer runs an action on the next loop turn.
    if (!acting_) timer_.start(0);
}

void Session::headArrived(Exchange& exchange) { heads_.push_back(exchange.serial()); }

long Session::liveConnections() const { return static_cast<long>(sockets_.size()); }

int Session::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    static_cast<Session*>(self)->watch(socket, what);
    return 0;
}

int Session::onTimer(CURLM*, long timeoutMs, void* self) {
    auto* session = static_cast<Session*>(self);
    // libcurl passes -1 when it wants no timeout.
    if (timeoutMs < 0) {
        session->timer_.stop();
    } else {
        session->timer_.start(static_cast<int>(timeoutMs));
    }
    return 0;
}

void Session::watch(curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE) {
        // Deleted later: the notifier may be the one whose signal is being handled.
        auto found = sockets_.find(socket);
        if (found == sockets_.end()) return;
        // release takes the notifiers out of the map entry, so erasing the entry does not delete
        // them; deleteLater frees them later.
        for (auto* notifier : {found->second.read.release(), found->second.write.release()}) {
            if (!notifier) continue;
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        sockets_.erase(found);
        return;
    }
    Watch& entry = sockets_[socket];
    const auto want = [&](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type,
                          bool wanted, int event) {
        // A direction no longer wanted is only disabled, and the notifier is kept for later use.
        if (!wanted) {
            if (notifier) notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier = std::make_unique<QSocketNotifier>(socket, type);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, this,
                             [this, socket, event] { act(socket, event); });
        }
        notifier->setEnabled(true);
    };
    want(entry.read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT,
         CURL_CSELECT_IN);
    want(entry.write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT,
         CURL_CSELECT_OUT);
}

void Session::act(curl_socket_t socket, int events) {
    int running = 0;
    acting_ = true;
    curl_multi_socket_action(multi_, socket, events, &running);
    acting_ = false;
    handOver();
}

// Outside libcurl's callbacks: heads first, then the ends, so an exchange always learns of
// its answer before its end. Each step may add, remove or destroy exchanges.
void Session::handOver() {
    handOverHeads();
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        char* owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        auto* done = reinterpret_cast<Exchange*>(owner);
        const CURLcode code = message->data.result;
        if (!done) continue;
        const auto doneSerial = done->serial();
        // A transfer can finish before its queued head is delivered, so the head goes first.
        if (done->headPending()) done->deliverHead();
        // The head's handler may have ended it already.
        if (exchanges_.count(doneSerial) == 0) continue;
        // Taken off the session before deliverEnd, because the end's handler may destroy the
        // exchange.
        remove(*done);
        done->deliverEnd(code);
        handOverHeads();
    }
}

void Session::handOverHeads() {
    while (!heads_.empty()) {
        // Swapping the queue out lets deliverHead queue more heads without disturbing this loop;
        // the outer loop picks them up.
        const auto serials = std::exchange(heads_, {});
        for (const auto serial : serials) {
            const auto found = exchanges_.find(serial);
            if (found != exchanges_.end()) found->second->deliverHead();
        }
    }
}

}  // namespace hw::http
