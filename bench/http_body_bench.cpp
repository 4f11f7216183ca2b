// The HTTP client's memory with a large answer, as the issue of a 200 MB answer showed it:
// a body the page never reads, then one it reads. Prints how much the process's resident
// memory grew for each (Linux: VmRSS of /proc/self/status).
//
//   bench_http_body [megabytes]      (default 200)
//
// Build without HW_SANITIZE for figures worth quoting.

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "qt_test_support.h"
#include "services/http/http_service.h"
#include "test_server.h"

namespace {

using hw::CallContext;
using hw::CallResult;
using hw::HttpService;
using hw::test::TestServer;

long statusKib(const QByteArray& field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').front().toLong();
    }
    return -1;
}

long residentKib() { return statusKib("VmRSS:"); }

// From here on VmHWM counts anew from the current resident size.
void resetPeak() {
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

CallResult call(HttpService& http, const std::shared_ptr<const hw::UrlScope>& scope,
                const char* operation, const nlohmann::json& args) {
    hw::test::Answer answer;
    const std::string command = std::string("plugin:http|") + operation;
    http.call(operation, args, CallContext{command, scope}, answer.settle());
    return answer.wait(std::chrono::minutes(5));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    QByteArray body(megabytes * 1024 * 1024, 'x');
    const QByteArray answer = TestServer::response(200, "OK", body);
    body = QByteArray();
    TestServer server([&](const auto&) { return answer; });
    const auto scope = std::make_shared<const hw::UrlScope>(
        std::vector<hw::UrlPattern>{*hw::UrlPattern::parse(server.url("/*").toStdString())},
        std::vector<hw::UrlPattern>{});
    HttpService http;
    const std::string url = server.url("/file.pes").toStdString();

    auto send = [&] {
        const auto rid = call(http, scope, "fetch", {{"method", "GET"}, {"url", url}});
        return call(http, scope, "fetch_send", {{"rid", rid.value}}).value.at("bodyRid");
    };

    // The server's copy of the answer is the baseline: the client's share comes on top.
    hw::test::runEvents(std::chrono::milliseconds(200));
    long before = residentKib();
    const auto unread = send();
    hw::test::runEvents(std::chrono::seconds(2));
    std::printf("%ld MB body, not read: resident +%ld MB while it waits\n", megabytes,
                (residentKib() - before) / 1024);
    call(http, scope, "fetch_cancel_body", {{"rid", unread}});

    hw::test::runEvents(std::chrono::milliseconds(500));
    before = residentKib();
    resetPeak();
    const auto read = send();
    auto whole = call(http, scope, "fetch_read_body", {{"rid", read}});
    const bool ok = whole.ok && whole.bytes && whole.bytes->size() == std::size_t(megabytes) << 20;
    std::printf("%ld MB body, read: resident +%ld MB with the body in hand, peak +%ld MB (%s)\n",
                megabytes, (residentKib() - before) / 1024, (statusKib("VmHWM:") - before) / 1024,
                ok ? "ok" : "failed");
    whole = CallResult();  // the page has it: nothing of it stays with the client
    hw::test::runEvents(std::chrono::milliseconds(500));
    std::printf("%ld MB body, handed over: resident +%ld MB\n", megabytes,
                (residentKib() - before) / 1024);
    return ok ? 0 : 1;
}
