/*
 * Drives PackageDownload against a local test cloud server and checks what it reports and what it
 * leaves on disk. The fixture's begin builds a download whose started, progress and finished
 * events append to a Report, then starts it and checks that nothing was reported synchronously.
 * run then drives the event loop until finished arrives, and failure also demands no saved path
 * and an empty parent folder. Each test tunes limits_, admitted_ or parent_ before calling run,
 * and injects server faults by path pattern. The download is kept in download_ so its folder lasts
 * until the test resets it.
 */
#include "services/updater/package_download.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QDirIterator>
#include <QTcpServer>
#include <cerrno>
#include <cstring>
#include <random>

#include "devcloud_fixture.h"
#include "qt_test_support.h"
#include "test_server.h"

namespace hw::updater {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Fills the string eight bytes at a time from a generator seeded with 7, so every call with the
// same size yields the same bytes. The buffer is 8 bytes longer so the last memcpy never runs past
// it: for size 10 the loop writes at 0 and 8, reaching byte 15 of an 18-byte buffer, and resize
// then trims it to 10.
std::string randomBytes(std::size_t size) {
    std::mt19937_64 generator(7);
    std::string bytes(size + 8, '\0');
    for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t word = generator();
        std::memcpy(bytes.data() + at, &word, 8);
    }
    bytes.resize(size);
    return bytes;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    // A missing or unreadable file yields an empty array, so a comparison with expected bytes
    // fails instead of throwing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesBelow(const QString& folder) {
    QStringList entries;
    // Hidden and system entries are included and Subdirectories recurses, so a leftover dot-file
    // or nested folder anywhere below still counts as left behind.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) entries << it.next();
    return entries;
}

// What a download reported, in order.
struct Report {
    std::vector<std::string> order;  // "started", "progress", "finished"
    // Set by started, and std::nullopt when started reports no length.
    std::optional<std::uint64_t> contentLength;
    // Sum of the byte counts passed to progress, compared with the package size to show no bytes
    // were lost or counted twice.
    std::uint64_t received = 0;
    int pieces = 0;
    std::optional<DownloadOutcome> outcome;

    bool finished() const { return outcome.has_value(); }
    // Returns a sentinel text when there is no outcome or the outcome is a package, so assertions
    // on it print something readable in every case.
    std::string failure() const {
        if (outcome && std::holds_alternative<std::string>(*outcome))
            return std::get<std::string>(*outcome);
        return "(no failure)";
    }
    QString path() const {
        if (outcome && std::holds_alternative<DownloadedPackage>(*outcome))
            return std::get<DownloadedPackage>(*outcome).path;
        return {};
    }
    // Started first, pieces after it, one end.
    void expectInOrder(bool started) const {
        ASSERT_FALSE(order.empty());
        // With started false, the first and last entries are finished and there is exactly one
        // finished, so the order must be exactly one "finished" entry; with started true, progress
        // entries may sit between started and finished.
        EXPECT_EQ(order.front(), started ? "started" : "finished");
        EXPECT_EQ(std::count(order.begin(), order.end(), "started"), started ? 1 : 0);
        EXPECT_EQ(std::count(order.begin(), order.end(), "finished"), 1);
        EXPECT_EQ(order.back(), "finished");
    }
};

class PackageDownloadTest : public ::testing::Test {
  protected:
    // The callbacks hold report by reference, so the caller must keep report alive while the
    // download can still fire events.
    std::unique_ptr<PackageDownload> begin(const QUrl& url, Report& report) {
        auto download = std::make_unique<PackageDownload>(
            session_, limits_, admitted_,
            DownloadEvents{.started =
                               [&report](std::optional<std::uint64_t> length) {
                                   report.order.push_back("started");
                                   report.contentLength = length;
                               },
                           .progress =
                               [&report](std::uint64_t length) {
                                   report.order.push_back("progress");
                                   report.received += length;
                                   ++report.pieces;
                               },
                           .finished =
                               [&report](DownloadOutcome outcome) {
                                   report.order.push_back("finished");
                                   report.outcome = std::move(outcome);
                               }},
            parent_);
        download->start(url);
        // start must not deliver any event synchronously; every event comes later through the
        // event loop that run and waitUntil drive.
        EXPECT_TRUE(report.order.empty()) << "reported from within start";
        return download;
    }

    // Runs a download to its end; the download is kept so its folder lives on.
    Report run(const QUrl& url) {
        Report report;
        // Assigning to download_ destroys any previous download first.
        download_ = begin(url, report);
        // A download that never ends fails here and the report comes back unfinished, so later
        // failure checks see "(no failure)".
        EXPECT_TRUE(test::waitUntil([&] { return report.finished(); }, 20s)) << "no end";
        return report;
    }

    // A download that must fail: its text, and nothing of it left on disk.
    std::string failure(const QUrl& url) {
        const Report report = run(url);
        EXPECT_EQ(report.path(), QString());
        // After a failure parent_ must be empty: the download removed its private folder and any
        // partial file.
        EXPECT_EQ(entriesBelow(parent_), QStringList()) << "left behind";
        return report.failure();
    }

    QTemporaryDir folder_;
    // Members initialize in declaration order, so folder_ exists before its path is read; tests
    // may repoint parent_ before begin, as the full-disk test does.
    QString parent_ = folder_.path();
    test::CloudFixture cloud_;
    http::Session session_{test::trustingTestServers()};
    // The timeout messages in the failure table quote these 300 ms.
    UpdateRequestLimits limits_{.idleTimeout = 300ms};
    // By default only the cloud fixture's own host and port are admitted for plain http; tests
    // replace this to admit everything, nothing, or nullptr.
    PackageDownload::Admitted admitted_ = [this](const QUrl& url) {
        return url.host() == "127.0.0.1" && url.port() == cloud_.port();
    };
    std::unique_ptr<PackageDownload> download_;
    // Built per fixture with the fixed seed, so every test comparing against it sees identical
    // bytes.
    const std::string package_ = randomBytes(3'000'000);
};

TEST_F(PackageDownloadTest, ThePackageArrivesWholeInAPrivateFolderWithItsEventsInOrder) {
    const QUrl url = cloud_.publish("1.4.0", package_);
    const Report report = run(url);
    ASSERT_EQ(report.failure(), "(no failure)");
    report.expectInOrder(true);
    EXPECT_EQ(report.contentLength, package_.size());
    EXPECT_EQ(report.received, package_.size());
    // Each progress call both increments pieces and appends one entry, so the two counts must
    // agree.
    EXPECT_EQ(report.pieces, std::count(report.order.begin(), report.order.end(), "progress"));

    const QFileInfo file(report.path());
    EXPECT_EQ(file.fileName(), "update-1.4.0.tar.gz");
    EXPECT_EQ(fileBytes(file.filePath()), QByteArray::fromStdString(package_));
    struct stat folder {};
    ASSERT_EQ(::stat(file.path().toLocal8Bit().constData(), &folder), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so only an exact 0700 folder passes.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(file.dir().dirName().startsWith("hoopwright-update-"));
    // The private folder must sit directly inside parent_, not deeper.
    EXPECT_EQ(QFileInfo(file.path()).dir().absolutePath(), QDir(parent_).absolutePath());

    // Destroying the download is what removes its folder, so the file stays readable only while
    // the download object lives.
    download_.reset();
    EXPECT_EQ(entriesBelow(parent_), QStringList()) << "the folder outlived its download";
}

TEST_F(PackageDownloadTest, WithoutALengthTheBytesStillAddUp) {
    // omitLength makes the server send no length and chunkBytes splits the body into 65536-byte
    // chunks; received must still total the package size.
    const QUrl url =
        cloud_.publish("1.4.0", package_, {{"omitLength", true}, {"chunkBytes", 65536}});
    const Report report = run(url);
    ASSERT_EQ(report.failure(), "(no failure)");
    report.expectInOrder(true);
    EXPECT_EQ(report.contentLength, std::nullopt);
    EXPECT_EQ(report.received, package_.size());
    EXPECT_EQ(fileBytes(report.path()), QByteArray::fromStdString(package_));
}

// Slower in all than the idle time-out, but never idle for that long.
TEST_F(PackageDownloadTest, ASlowBodyThatKeepsMovingIsNotCutShort) {
    const std::string package = randomBytes(200'000);
    const QUrl url = cloud_.publish("1.4.0", package);
    // Twenty pieces 100 ms apart: two seconds in all, twice the idle time-out.
    limits_.idleTimeout = 1s;
    cloud_.fault({{"path", "/downloads/**"},
                  {"action", "slow"},
                  {"chunkBytes", 10000},
                  {"intervalMs", 100}});
    const Report report = run(url);
    ASSERT_EQ(report.failure(), "(no failure)");
    report.expectInOrder(true);
    EXPECT_EQ(report.received, package.size());
    // At 10000 bytes a piece the 200,000 bytes make 20 pieces; at least 15 shows the body arrived
    // over many reads, not at once.
    EXPECT_GE(report.pieces, 15);
    EXPECT_EQ(fileBytes(report.path()), QByteArray::fromStdString(package));
}

TEST_F(PackageDownloadTest, AFailedDownloadSaysWhyAndLeavesNothing) {
    struct Case {
        const char* name;
        json fault;  // on the package's path, when not null
        std::uint64_t maxBytes;
        bool started;
        std::string failure;
    };
    // 1 << 30 bytes, far above the 200,000-byte package, so only cases that lower maxBytes hit the
    // size limit.
    const std::uint64_t big = std::uint64_t{1} << 30;
    // With a cap of 199,999, one below the 200,000 announced, the refusal comes before started;
    // under noLength the size is hidden, so started fires and the 100,000 cap is only crossed
    // while counting.
    const Case cases[] = {
        {"hung body",
         {{"action", "slow"}, {"chunkBytes", 1000}, {"intervalMs", 10000}},
         big,
         true,
         "download timed out: no progress for 300 ms"},
        {"no answer",
         {{"action", "hang"}},
         big,
         false,
         "download timed out: no progress for 300 ms"},
        {"cut off",
         {{"action", "cutOff"}, {"bytes", 50000}},
         big,
         true,
         "download cut off after 50000 of 200000 bytes"},
        {"cut off at once",
         {{"action", "cutOff"}, {"bytes", 0}},
         big,
         true,
         "download cut off after 0 of 200000 bytes"},
        {"not found",
         {{"action", "status"}, {"status", 404}},
         big,
         false,
         "package server answered 404 Not Found"},
        {"announced over the cap", nullptr, 199'999, false,
         "package too large: 200000 bytes announced, at most 199999 allowed"},
        {"received over the cap",
         {{"action", "noLength"}},
         100'000,
         true,
         "package too large: more than 100000 bytes"},
    };
    const QUrl url = cloud_.publish("1.4.0", randomBytes(200'000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared before each case so one case's fault never carries into the next; the
        // announced-over-the-cap case needs an unfaulted answer.
        cloud_.control("DELETE", "/faults");
        if (!c.fault.is_null()) {
            json fault = c.fault;
            fault["path"] = "/downloads/**";
            cloud_.fault(fault);
        }
        limits_.maxPackageBytes = c.maxBytes;
        const Report report = run(url);
        report.expectInOrder(c.started);
        EXPECT_EQ(report.failure(), c.failure);
        EXPECT_EQ(entriesBelow(parent_), QStringList()) << "left behind";
        // Drops the finished download before the next case, so its folder cannot appear in the
        // next case's left-behind check.
        download_.reset();
    }
    cloud_.control("DELETE", "/faults");
}

TEST_F(PackageDownloadTest, NoConnectionFails) {
    QTcpServer closed;
    // Port 0 asks the system for a free port; closing the listener right after leaves an address
    // that refuses connections.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl url("http://127.0.0.1:" + QString::number(closed.serverPort()) + "/p.tar.gz");
    closed.close();
    // Admits every address so the failure comes from the connection, not the address check.
    admitted_ = [](const QUrl&) { return true; };
    EXPECT_EQ(failure(url), "cannot reach the package server: Connection refused");
}

TEST_F(PackageDownloadTest, OnlyHttpsOrAnAdmittedAddressIsAsked) {
    const QUrl url = cloud_.publish("1.4.0", package_);
    // With nothing admitted, even the fixture's own plain http address is refused.
    admitted_ = [](const QUrl&) { return false; };
    EXPECT_EQ(failure(url), "download address not allowed: " + url.toString().toStdString());
    admitted_ = [](const QUrl&) { return true; };  // admits only plain http
    // None of these is plain http or https with a host, so admitting everything does not help
    // them; the message quotes each address as given.
    for (const char* other : {"file:///etc/hostname", "ftp://127.0.0.1/p.tar.gz", "data:,package",
                              "https:///p.tar.gz"}) {
        EXPECT_EQ(failure(QUrl(other)), std::string("download address not allowed: ") + other);
    }
    // No refused address may reach the server: the refusal comes before any request.
    EXPECT_EQ(cloud_.requestPaths(), std::vector<std::string>()) << "something was sent";

    // https needs no admission.
    test::TestServer secure(
        [](const auto&) {
            return test::TestServer::response(200, "OK", "secure package",
                                              {{"Content-Type", "application/octet-stream"}});
        },
        test::TestServer::Scheme::Https);
    // A null admission check is accepted; the https address is fetched without it.
    admitted_ = nullptr;
    const Report report = run(QUrl(secure.url("/r/hw-1.4.0.tar.gz")));
    ASSERT_EQ(report.failure(), "(no failure)");
    EXPECT_EQ(fileBytes(report.path()), "secure package");
    // The saved name follows the last path segment of the address.
    EXPECT_EQ(QFileInfo(report.path()).fileName(), "hw-1.4.0.tar.gz");
}

TEST_F(PackageDownloadTest, EveryRedirectHopIsCheckedBeforeItIsAsked) {
    const QUrl url = cloud_.publish("1.4.0", package_);
    // Installs a redirect fault on every /mirror/ path, pointing at location.
    const auto redirectTo = [&](const std::string& location) {
        cloud_.fault({{"path", "/mirror/**"}, {"action", "redirect"}, {"location", location}});
    };

    // Within the admitted origin: followed.
    redirectTo(url.path().toStdString());
    const Report followed = run(cloud_.url("/mirror/p.tar.gz"));
    ASSERT_EQ(followed.failure(), "(no failure)");
    EXPECT_EQ(fileBytes(followed.path()), QByteArray::fromStdString(package_));
    // Both paths must have reached the server, mirror first, showing the redirect was followed.
    EXPECT_EQ(cloud_.requestPaths(),
              (std::vector<std::string>{"/mirror/p.tar.gz", url.path().toStdString()}));
    download_.reset();

    // To another plain http server that is not admitted: refused unasked.
    test::CloudFixture elsewhere;
    const QUrl other = elsewhere.publish("1.4.0", package_);
    redirectTo(other.toString().toStdString());
    EXPECT_EQ(failure(cloud_.url("/mirror/p.tar.gz")),
              "download address not allowed: " + other.toString().toStdString());
    // The refused hop must never have been requested.
    EXPECT_EQ(elsewhere.requestPaths(), std::vector<std::string>()) << "the hop was asked";
}

// The https rule holds even where the plain address would be admitted on its own.
TEST_F(PackageDownloadTest, ARedirectFromHttpsToHttpIsRefused) {
    const QUrl url = cloud_.publish("1.4.0", package_);
    test::TestServer secure(
        [&](const auto&) {
            // Every request to the https server answers 302 to the plain http package, which
            // admitted_ would admit on its own.
            return test::TestServer::response(302, "Found", "", {{"Location", url.toEncoded()}});
        },
        test::TestServer::Scheme::Https);
    EXPECT_EQ(failure(QUrl(secure.url("/p.tar.gz"))),
              "redirect from https to http refused: " + url.toString().toStdString());
    // Exactly one request, the original; the http target was never asked.
    EXPECT_EQ(secure.requests().size(), 1u);
    EXPECT_EQ(cloud_.requestPaths(), std::vector<std::string>());
}

TEST_F(PackageDownloadTest, AFullDiskFailsWithItsReason) {
    const QString disk = parent_ + "/disk";
    ASSERT_TRUE(QDir().mkdir(disk));
    // A 64 KiB tmpfs holds far less than the 500,000-byte package, so writing runs out of space;
    // mounting needs privileges, so the test skips otherwise.
    if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    struct Unmount {
        QByteArray at;
        // MNT_DETACH detaches the mount even while something below it is still open.
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{disk.toLocal8Bit()};
    // The download's private folder is now made inside the small mount.
    parent_ = disk;
    EXPECT_EQ(failure(cloud_.publish("1.4.0", randomBytes(500'000))),
              "cannot write the package: No space left on device");
}

TEST_F(PackageDownloadTest, ADownloadEndedByItsOwnerLeavesNothing) {
    const QUrl url = cloud_.publish("1.4.0", randomBytes(200'000));
    // 1000 bytes every 50 ms spreads the 200,000 bytes over about ten seconds, so the download is
    // still running when it is destroyed.
    cloud_.fault(
        {{"path", "/downloads/**"}, {"action", "slow"}, {"chunkBytes", 1000}, {"intervalMs", 50}});
    Report report;
    auto download = begin(url, report);
    ASSERT_TRUE(test::waitUntil([&] { return report.pieces >= 2; }));
    // Destroying mid-transfer must end it without a finished event.
    download.reset();
    // Gives any late event or leftover file 200 ms to show up.
    test::runEvents(200ms);
    EXPECT_FALSE(report.finished());
    EXPECT_EQ(entriesBelow(parent_), QStringList());
}

}  // namespace
}  // namespace hw::updater
