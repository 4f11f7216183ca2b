#include "services/updater/updater_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "devcloud_fixture.h"
#include "qt_test_support.h"

namespace hw {
namespace {

using nlohmann::json;

// A key pair made for the test with the minisign tool; signs files on request.
class ThrowawayKey {
  public:
    // Generates a key pair without a password (-W) inside folder; a nonzero exit from minisign
    // fails the test.
    explicit ThrowawayKey(const QString& folder) : folder_(folder) {
        const int made = QProcess::execute(
            "minisign", {"-G", "-W", "-p", path("key.pub"), "-s", path("key.sec")});
        EXPECT_EQ(made, 0) << "minisign -G";
    }
    // The base64 text of the public-key file, as the built-in settings hold it.
    std::string publicKey() const { return base64Of(path("key.pub")); }
    // The .minisig text of `content`.
    std::string sign(const std::string& content) const {
        // Writes content to a fixed file in the folder, signs it with the secret key and returns
        // the .minisig text minisign writes beside it; each call overwrites both files, and the
        // text already returned is kept as a string.
        QFile file(path("signed"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
        file.close();
        EXPECT_EQ(
            QProcess::execute("minisign", {"-S", "-s", path("key.sec"), "-m", path("signed")}), 0);
        QFile signature(path("signed.minisig"));
        EXPECT_TRUE(signature.open(QIODevice::ReadOnly));
        return signature.readAll().toStdString();
    }

  private:
    QString path(const char* name) const { return folder_ + "/" + name; }
    // Gives an empty string when the file cannot be opened.
    static std::string base64Of(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toBase64().toStdString() : std::string();
    }
    QString folder_;
};

// Stands in for the platform's installer: keeps what it was handed.
struct InstallerRecord {
    // Counts install() calls; tests expect 0 whenever verification or the download fails before
    // the installer is reached.
    int calls = 0;
    std::string package;  // the bytes it read from the open file it was given
    std::filesystem::path path;
    std::string version;
    // When set, install() answers with an InstallFailure carrying this text and packageAtFault
    // instead of success.
    std::optional<std::string> failure;
    bool packageAtFault = false;
};

class RecordingInstaller : public updater::PackageInstaller {
  public:
    explicit RecordingInstaller(InstallerRecord& record) : record_(record) {}
    // Records path and version, then reads the package through the open descriptor it was handed
    // rather than through the path, so the test sees the bytes behind that descriptor; failure and
    // packageAtFault are read on each call, so a test may change them between installs.
    updater::InstallOutcome install(const updater::PackageToInstall& package) override {
        ++record_.calls;
        record_.path = package.path;
        record_.version = package.version;
        QFile file;
        if (file.open(package.descriptor, QIODevice::ReadOnly)) {
            record_.package = file.readAll().toStdString();
        }
        if (record_.failure) {
            return updater::InstallFailure{*record_.failure, record_.packageAtFault};
        }
        return updater::InstalledUpdate{};
    }

  private:
    InstallerRecord& record_;
};

class UpdaterServiceTest : public ::testing::Test {
  protected:
    // keys_ is declared before key_, so its folder exists by the time key_ is built from its path.
    UpdaterServiceTest() : key_(keys_.path()) {
        // Downloads go below a temporary folder of the test's own, so what stays shows.
        oldTemp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp_.path().toUtf8());
    }
    // Puts back the TMPDIR value read in the constructor.
    ~UpdaterServiceTest() override { qputenv("TMPDIR", oldTemp_); }

    // An empty publicKey means the fixture's own key; limits_, temp_ and handoff_ are read here,
    // so a test must set limits_ before it makes the service. Each installer the service asks for
    // records into the same installed_.
    std::unique_ptr<UpdaterService> service(std::string publicKey = {}) {
        UpdaterOptions options{
            "http://127.0.0.1:" + std::to_string(cloud_.port()) +
                "/api/updates/{{target}}/{{arch}}/{{current_version}}",
            publicKey.empty() ? key_.publicKey() : publicKey,
            "1.3.0",
            [](const QUrl& url) { return url.host() == QLatin1String("127.0.0.1"); },
            [this] { return std::make_unique<RecordingInstaller>(installed_); },
            limits_,
            temp_.path(),
            handoff_,
            {},
        };
        return std::make_unique<UpdaterService>(std::move(options));
    }

    // The service's call() must accept the operation (return true); the result arrives through the
    // settle callback, which this blocks on. Events are kept, as (channel, event) pairs, only when
    // a vector is given.
    CallResult call(UpdaterService& updater, std::string_view operation, const json& args,
                    std::vector<std::pair<double, json>>* events = nullptr) {
        test::Answer answer;
        CallContext context{operation, nullptr};
        context.events = [events](double channel, const json& event) {
            if (events) events->emplace_back(channel, event);
        };
        EXPECT_TRUE(updater.call(operation, args, context, answer.settle()));
        return answer.wait();
    }

    // Lists every entry in temp_, hidden ones included and without . and .., so an empty result
    // means nothing was left behind.
    std::vector<std::string> leftInTemp() const {
        return [&] {
            std::vector<std::string> names;
            for (const auto& name :
                 QDir(temp_.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                names.push_back(name.toStdString());
            return names;
        }();
    }

    test::CloudFixture cloud_;
    QTemporaryDir keys_;
    QTemporaryDir temp_;
    QByteArray oldTemp_;
    ThrowawayKey key_;
    InstallerRecord installed_;
    updater::UpdateRequestLimits limits_;
    // refusedFile sits in keys_, outside the folder leftInTemp() checks, and every service this
    // fixture makes shares it through handoff_.
    std::shared_ptr<updater::UpdateHandoff> handoff_ = [this] {
        auto handoff = std::make_shared<updater::UpdateHandoff>();
        handoff->refusedFile = keys_.filePath("refused.json").toStdString();
        return handoff;
    }();
};

// A repeatable byte pattern: byte i is (i*131+7) mod 256, so bytes 0, 1 and 2 are 7, 138 and 13;
// because 131 is odd the pattern repeats every 256 bytes.
std::string packageBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return bytes;
}

// With nothing published, check succeeds with a null value.
TEST_F(UpdaterServiceTest, NoNewerReleaseAnswersNull) {
    auto updater = service();
    const CallResult result = call(*updater, "check", json::object());
    EXPECT_TRUE(result.ok) << result.json();
    EXPECT_TRUE(result.value.is_null());
}

TEST_F(UpdaterServiceTest, ASignedReleaseStreamsItsProgressThenIsInstalledAndLeavesNothing) {
    // 3*1024*1024+17 = 3145745 bytes, offered as 1.3.1 against the service's current 1.3.0 and
    // signed with the fixture's key.
    const std::string package = packageBytes(3 * 1024 * 1024 + 17);
    cloud_.publish("1.3.1", package, {{"signature", key_.sign(package)}});
    auto updater = service();

    const CallResult offer = call(*updater, "check", json::object());
    ASSERT_TRUE(offer.ok) << offer.json();
    EXPECT_EQ(offer.value["version"], "1.3.1");
    EXPECT_EQ(offer.value["currentVersion"], "1.3.0");

    std::vector<std::pair<double, json>> events;
    // The rid from the offer names what to install; onEvent 4 is the channel every event must come
    // back on.
    const CallResult done = call(*updater, "download_and_install",
                                 {{"rid", offer.value["rid"]}, {"onEvent", 4}}, &events);
    ASSERT_TRUE(done.ok) << done.json();
    EXPECT_TRUE(done.value.is_null());

    // Started with the announced length, pieces that add up to it, Finished last; all on the
    // channel the page named.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().second,
              (json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
    EXPECT_EQ(events.back().second, (json{{"event", "Finished"}}));
    std::uint64_t sum = 0;
    // Every event between the first and the last must be Progress, and their chunkLength values
    // must add up to the announced size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].second["event"], "Progress");
        sum += events[i].second["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, package.size());
    for (const auto& [channel, event] : events) EXPECT_EQ(channel, 4);

    EXPECT_EQ(installed_.calls, 1);
    EXPECT_TRUE(installed_.package == package) << "the installer got other bytes";
    EXPECT_EQ(installed_.version, "1.3.1");
    // The handoff records the installed version next to the one it replaced.
    ASSERT_TRUE(handoff_->installed.has_value());
    EXPECT_EQ(handoff_->installed->version, "1.3.1");
    EXPECT_EQ(handoff_->installed->previousVersion, "1.3.0");
    EXPECT_EQ(leftInTemp(), std::vector<std::string>{}) << "the package outlived its install";
}

TEST_F(UpdaterServiceTest, NothingIsInstalledUnlessTheBuiltInKeySignedIt) {
    const std::string package = packageBytes(200 * 1024);
    // The second key is made in its own folder under keys_, so its files do not overwrite the
    // fixture's key.pub and key.sec.
    const QTemporaryDir otherKeys(keys_.filePath("other-XXXXXX"));
    const ThrowawayKey other(otherKeys.path());
    struct Case {
        const char* name;
        std::string signature;
        const char* failureStart;
    };
    // Each case pairs a bad signature with the start of the failure text it must produce: one made
    // by another key, one made over other bytes (the package plus an "x").
    const Case cases[] = {
        {"another key", other.sign(package), "update signature: key id "},
        {"another file", key_.sign(package + "x"),
         "update signature: does not match the downloaded file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears earlier releases so each case publishes 1.3.1 afresh, then makes a new service
        // for it.
        cloud_.control("DELETE", "/updates");
        cloud_.publish("1.3.1", package, {{"signature", c.signature}});
        auto updater = service();
        const CallResult offer = call(*updater, "check", json::object());
        ASSERT_TRUE(offer.ok) << offer.json();
        std::vector<std::pair<double, json>> events;
        const CallResult done = call(*updater, "download_and_install",
                                     {{"rid", offer.value["rid"]}, {"onEvent", 1}}, &events);
        EXPECT_FALSE(done.ok);
        // rfind(prefix, 0) returns 0 only when the text starts with the prefix, so only the
        // beginning of the message is fixed.
        EXPECT_EQ(done.value.get<std::string>().rfind(c.failureStart, 0), 0u) << done.json();
        // Even a refused package ends its event stream with Finished, and the installer is not
        // reached.
        EXPECT_EQ(events.back().second, (json{{"event", "Finished"}}));
        EXPECT_EQ(installed_.calls, 0);
        EXPECT_EQ(leftInTemp(), std::vector<std::string>{});
    }
}

TEST_F(UpdaterServiceTest, FailuresOfTheInstallerTheDownloadAndTheCallAreAnsweredWithTheirTexts) {
    const std::string package = packageBytes(64 * 1024);
    cloud_.publish("1.3.1", package, {{"signature", key_.sign(package)}});
    auto updater = service();
    // The same rid is reused for the calls below.
    const json rid = call(*updater, "check", json::object()).value["rid"];

    // The installer's failure text comes back unchanged as the JSON string answer, and the
    // downloaded file is still removed.
    installed_.failure = "the installer ended with code 1603";
    CallResult done = call(*updater, "download_and_install", {{"rid", rid}, {"onEvent", 1}});
    EXPECT_EQ(done.json(), R"("the installer ended with code 1603")");
    EXPECT_EQ(leftInTemp(), std::vector<std::string>{});

    // 99 was never offered, so the answer is kUnknownUpdateText.
    done = call(*updater, "download_and_install", {{"rid", 99}, {"onEvent", 1}});
    EXPECT_EQ(done.value, kUnknownUpdateText);

    // A second installation while one is under way is refused, not started beside it.
    cloud_.fault({{"path", "/downloads/**"}, {"action", "hang"}});
    // This first install hangs on its download and is never waited for; its answer must still be
    // open after the second call has been refused.
    test::Answer first;
    CallContext context{"download_and_install", nullptr};
    updater->call("download_and_install", {{"rid", rid}, {"onEvent", 1}}, context, first.settle());
    done = call(*updater, "download_and_install", {{"rid", rid}, {"onEvent", 2}});
    EXPECT_EQ(done.value, kUpdateBusyText);
    EXPECT_FALSE(first.settled());
}

TEST_F(UpdaterServiceTest, ADownloadWithoutRealProgressFailsAndTheNextCheckWorks) {
    // The program's rules scaled down: 1 s idle, 1024 bytes/s over 1 s, 3 s in all.
    limits_ = {.idleTimeout = std::chrono::seconds(1),
               .minBytesPerSecond = 1024,
               .slowWindow = std::chrono::seconds(1),
               .deadline = std::chrono::seconds(3)};
    // 204800 bytes; each case below breaks one limit with this same package.
    const std::string package = packageBytes(200 * 1024);
    cloud_.publish("1.3.1", package, {{"signature", key_.sign(package)}});
    auto updater = service();
    struct Case {
        const char* name;
        json fault;
        std::string failure;
    };
    // First case: 1 byte per 300 ms is about 3 bytes/s, never idle for 1 s yet far below 1024
    // bytes/s, so the slow-window rule fires. Second: 2000 bytes per 100 ms is 20000 bytes/s, fast
    // enough, but 204800 bytes need about 10.2 s, past the 3 s deadline.
    const Case cases[] = {
        {"a byte every 300 ms, never idle for a second",
         {{"action", "slow"}, {"chunkBytes", 1}, {"intervalMs", 300}},
         "download timed out: less than 1024 bytes/s over 1 s"},
        {"20 kB/s of a package that takes ten seconds",
         {{"action", "slow"}, {"chunkBytes", 2000}, {"intervalMs", 100}},
         "download timed out: not finished within 3 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json fault = c.fault;
        // The fault touches only download paths, so check still answers normally; it is removed at
        // the end of each case.
        fault["path"] = "/downloads/**";
        cloud_.fault(fault);
        const CallResult offer = call(*updater, "check", json::object());
        ASSERT_TRUE(offer.ok) << offer.json();
        const CallResult done =
            call(*updater, "download_and_install", {{"rid", offer.value["rid"]}, {"onEvent", 1}});
        // The answer must be exactly the failure text as a JSON string.
        EXPECT_EQ(done.json(), json(c.failure).dump());
        EXPECT_EQ(installed_.calls, 0);
        EXPECT_EQ(leftInTemp(), std::vector<std::string>{});
        cloud_.control("DELETE", "/faults");
    }

    // "Check for updates" works again, and so does the download.
    const CallResult offer = call(*updater, "check", json::object());
    ASSERT_TRUE(offer.ok) << offer.json();
    const CallResult done =
        call(*updater, "download_and_install", {{"rid", offer.value["rid"]}, {"onEvent", 1}});
    EXPECT_TRUE(done.ok) << done.json();
    EXPECT_EQ(installed_.calls, 1);
}

// A package that holds another version than offered fails once: the same offer is not fetched
// again, also not after a restart, until another version is offered. A failure that fetching
// again may cure is tried again.
TEST_F(UpdaterServiceTest, APackageAtFaultIsNotFetchedAgainUntilTheOfferChanges) {
    const std::string package = packageBytes(64 * 1024);
    cloud_.publish("1.3.2", package, {{"signature", key_.sign(package)}});
    // packageAtFault marks this failure as the package's own, the kind the test expects the
    // service to hold against this offer.
    installed_.failure = "the package holds version 1.3.1, not the offered 1.3.2";
    installed_.packageAtFault = true;
    auto updater = service();
    const json rid = call(*updater, "check", json::object()).value["rid"];
    EXPECT_EQ(call(*updater, "download_and_install", {{"rid", rid}, {"onEvent", 1}}).value,
              *installed_.failure);

    // Round 0 checks with the same service; round 1 makes a fresh one from the same handoff_, so
    // the refusal must outlast the first service. Both checks must fail with the installer's text.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the same process" : "after a restart");
        if (start == 1) updater = service();
        const CallResult again = call(*updater, "check", json::object());
        EXPECT_FALSE(again.ok);
        EXPECT_EQ(again.value, *installed_.failure);
    }
    // The installer ran only once: neither refusing check started another download.
    EXPECT_EQ(installed_.calls, 1);
    EXPECT_FALSE(handoff_->installed.has_value());

    // Another version lifts the refusal, so 1.3.3 is offered.
    cloud_.control("DELETE", "/updates");
    cloud_.publish("1.3.3", package, {{"signature", key_.sign(package)}});
    const CallResult other = call(*updater, "check", json::object());
    ASSERT_TRUE(other.ok) << other.json();
    EXPECT_EQ(other.value["version"], "1.3.3");

    // A failure that is not the package's own leaves the offer open.
    installed_.packageAtFault = false;
    installed_.failure = "cannot create a folder beside /opt: Read-only file system (os error 30)";
    // This answer is not checked; only the check that follows matters.
    call(*updater, "download_and_install", {{"rid", other.value["rid"]}, {"onEvent", 1}});
    EXPECT_TRUE(call(*updater, "check", json::object()).ok);
}

// What a download or an installation cut short left in the download folder goes at the next
// start and before the next download.
TEST_F(UpdaterServiceTest, LeftoversOfAnInterruptedDownloadGo) {
    // Builds a nested folder holding a partial file in temp_, shaped like what a cut-short
    // download leaves.
    const auto leave = [this] {
        QDir(temp_.path()).mkpath("hoopwright-update-AbC123/inner");
        QFile file(temp_.filePath("hoopwright-update-AbC123/inner/package.tar.gz"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
    };
    leave();
    // Making the service alone must remove the leftovers.
    auto updater = service();
    EXPECT_EQ(leftInTemp(), std::vector<std::string>{});

    const std::string package = packageBytes(64 * 1024);
    cloud_.publish("1.3.1", package, {{"signature", key_.sign(package)}});
    const json rid = call(*updater, "check", json::object()).value["rid"];
    // Leftovers put back after the check must be gone once the next download starts, which is
    // checked while that download still hangs on its fault.
    leave();
    cloud_.fault({{"path", "/downloads/**"}, {"action", "hang"}});
    test::Answer hanging;
    CallContext context{"download_and_install", nullptr};
    updater->call("download_and_install", {{"rid", rid}, {"onEvent", 1}}, context,
                  hanging.settle());
    EXPECT_FALSE(QFileInfo::exists(temp_.filePath("hoopwright-update-AbC123")));
}

}  // namespace
}  // namespace hw
