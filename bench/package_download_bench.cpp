// An update package of 100 MiB from hw-devcloud over loopback: the updater's streaming download
// and its signature check, against `curl -o` and `minisign -V` of the same file in the same run,
// and how much the resident memory of this process grows while it downloads. The package is
// signed with a throwaway key made for the run (the `minisign` tool must be installed).
//
//   bench/updater.sh download [rounds]   (default 5; the median round of each counts)
//
// Build with -DCMAKE_BUILD_TYPE=Release and without HW_SANITIZE for figures worth quoting.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "services/updater/minisign.h"
#include "services/updater/package_download.h"

namespace {

// 100 MiB, which is 104,857,600 bytes. Both download paths check the file size against this exact
// figure. megabytesPerSecond divides by 1e6, so the rates are decimal MB/s: a 1 s download prints
// as about 105 MB/s.
constexpr qint64 kPackageBytes = qint64{100} << 20;

// Runs the event loop (sleeping while nothing happens) until `done` holds.
void waitFor(const std::function<bool()>& done) {
    // Polls `done` every 5 ms from a timer inside a local event loop, so network replies and
    // process output keep being delivered while it waits.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(5);
    // Checking first lets a condition that already holds return at once, without entering the loop
    // and waiting for the first timer tick.
    if (!done()) loop.exec();
}

// A /proc/self/status figure in KiB.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // rfind(field, 0) == 0 is a prefix test. std::stol skips the spaces and stops at " kB", so
        // "VmRSS:   51234 kB" gives 51234. A field that is absent gives -1.
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// Processor time of this process (all its threads, Qt's network thread included).
double cpuSeconds() {
    rusage usage{};
    // User plus system time over all threads, so work done off the main thread counts toward a
    // round's processor time.
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// From here on VmHWM counts anew from the current resident size.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The fixed seed 11 makes each run write identical bytes. A block is 1<<17 64-bit words (1 MiB),
// so the package is written in 100 full pieces. std::min trims the last piece for any size that is
// not a whole number of blocks.
bool writePackage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    std::mt19937_64 generator(11);
    std::vector<std::uint64_t> block(1 << 17);
    for (qint64 written = 0; written < kPackageBytes;) {
        for (auto& word : block) word = generator();
        const qint64 size = std::min<qint64>(kPackageBytes - written, block.size() * 8);
        if (file.write(reinterpret_cast<const char*>(block.data()), size) != size) return false;
        written += size;
    }
    return true;
}

// A throwaway key pair and the package's signature, made with the minisign tool.
struct Signed {
    // The two file paths feed `minisign -V` in curlOnce. The base64 texts, which are the whole key
    // and signature files encoded, feed verifyMinisignOpenFile and the publish request.
    QString publicKeyFile;
    QString signatureFile;
    std::string publicKeyBase64;
    std::string signatureBase64;
};

std::optional<Signed> signPackage(const QTemporaryDir& folder, const QString& packagePath) {
    // The signature path is packagePath plus ".minisig"; no -x is passed at signing, so the code
    // relies on the tool writing it there.
    Signed result{folder.filePath("key.pub"), packagePath + ".minisig", {}, {}};
    const QString secret = folder.filePath("key.sec");
    // -W makes a key without a password, so no prompt blocks the run. The || short-circuits, so
    // signing is attempted only when key generation exited with 0.
    if (QProcess::execute("minisign", {"-G", "-W", "-p", result.publicKeyFile, "-s", secret}) !=
            0 ||
        QProcess::execute("minisign", {"-S", "-s", secret, "-m", packagePath}) != 0) {
        return std::nullopt;
    }
    QFile pub(result.publicKeyFile), sig(result.signatureFile);
    if (!pub.open(QIODevice::ReadOnly) || !sig.open(QIODevice::ReadOnly)) return std::nullopt;
    result.publicKeyBase64 = pub.readAll().toBase64().toStdString();
    result.signatureBase64 = sig.readAll().toBase64().toStdString();
    return result;
}

// Runs hw-devcloud as a child process. start() must succeed before publish(), because publish
// builds its request from `base`.
struct Cloud {
    QProcess process;
    QString base;

    bool start() {
        process.setProgram(HW_DEVCLOUD_EXE);
        // Port 0 lets the server choose a free port, so start() learns the address from the
        // "listening on" line it prints.
        process.setArguments({"--port", "0"});
        process.start();
        if (!process.waitForStarted()) return false;
        const QRegularExpression listening("listening on (http://\\S+)");
        // Each read waits up to 10 s for output and is matched on its own. start() fails if the
        // server exits or stays silent that long before printing its address.
        while (process.waitForReadyRead(10000)) {
            const auto match = listening.match(QString::fromUtf8(process.readAllStandardOutput()));
            if (match.hasMatch()) {
                base = match.captured(1);
                return true;
            }
        }
        return false;
    }

    // Publishes the package file; answers its address.
    QString publish(QNetworkAccessManager& network, const QString& packagePath,
                    const std::string& signatureBase64) {
        QNetworkRequest request(QUrl(base + "/_control/updates"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        const QByteArray body = R"({"version":"1.4.0","target":"linux","arch":"x86_64",)"
                                R"("signatureBase64":")" +
                                QByteArray::fromStdString(signatureBase64) +
                                R"(","packagePath":")" + packagePath.toUtf8() + "\"}";
        QNetworkReply* reply = network.post(request, body);
        // Spins the event loop until the POST completes. deleteLater then frees the reply at a
        // later pass of the loop.
        waitFor([reply] { return reply->isFinished(); });
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        // Pulls the "path" value out of the JSON answer with a regular expression and joins it to
        // `base`. Any other answer yields an empty string, which main treats as a failed publish.
        const auto match = QRegularExpression("\"path\":\"([^\"]+)\"").match(answer);
        return match.hasMatch() ? base + match.captured(1) : QString();
    }

    // Runs on every return from main after the Cloud was built, so the server process is stopped
    // even when a round fails.
    ~Cloud() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

struct Round {
    double seconds = 0;
    double verifiedSeconds = 0;  // download plus signature check
    // VmHWM after the round minus VmRSS before it. Because the peak is read after the finished
    // callback, memory used by the verification also counts.
    double peakGrowthMiB = 0;
    double cpu = 0;
    // Number of progress callbacks, printed per round to show how many pieces the body arrived in.
    int pieces = 0;
    bool ok = false;
};

Round downloadOnce(hw::http::Session& session, const QUrl& url, const Signed& signature) {
    Round round;
    bool finished = false;
    // Resident size is read before the peak is reset. VmHWM then starts from roughly this value,
    // and the difference at the end is the growth.
    const long before = statusKiB("VmRSS:");
    resetPeakResident();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    hw::updater::PackageDownload download(
        session, {}, [](const QUrl& address) { return address.host() == "127.0.0.1"; },
        {.started = [](std::optional<std::uint64_t>) {},
         .progress = [&round](std::uint64_t) { ++round.pieces; },
         .finished =
             [&](hw::updater::DownloadOutcome outcome) {
                 // Time and processor use are taken before verification, so `seconds` is the
                 // download alone, while `verifiedSeconds` keeps the clock running through the
                 // check.
                 round.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
                 round.cpu = cpuSeconds() - cpuBefore;
                 // Success needs both the DownloadedPackage alternative and a file of exactly
                 // kPackageBytes. A short file counts as failed with no message, since only a
                 // string outcome is printed.
                 round.ok = std::holds_alternative<hw::updater::DownloadedPackage>(outcome) &&
                            QFile(std::get<hw::updater::DownloadedPackage>(outcome).path).size() ==
                                kPackageBytes;
                 if (!round.ok && std::holds_alternative<std::string>(outcome))
                     std::fprintf(stderr, "download failed: %s\n",
                                  std::get<std::string>(outcome).c_str());
                 if (round.ok) {
                     // As the updater checks it: on the open file it then installs from.
                     const int descriptor = ::open(
                         std::get<hw::updater::DownloadedPackage>(outcome).path.toUtf8().constData(),
                         O_RDONLY | O_CLOEXEC);
                     const auto refused = hw::updater::verifyMinisignOpenFile(
                         descriptor, signature.signatureBase64, signature.publicKeyBase64);
                     // Closes only a descriptor that actually opened; the result of
                     // verifyMinisignOpenFile alone decides `ok`.
                     if (descriptor >= 0) ::close(descriptor);
                     if (refused) std::fprintf(stderr, "verification: %s\n", refused->c_str());
                     round.ok = !refused;
                     round.verifiedSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
                 }
                 // Setting this ends the waitFor below. `round` and `finished` are locals captured
                 // by reference, and they outlive the download because the download object is
                 // destroyed at the end of this function.
                 finished = true;
             }});
    download.start(url);
    waitFor([&] { return finished; });
    round.peakGrowthMiB = static_cast<double>(statusKiB("VmHWM:") - before) / 1024.0;
    return round;
}

// -1 marks a step that did not complete; main rejects the round when either field is still
// negative.
struct Reference {
    double curl = -1;      // curl -o alone
    double verified = -1;  // curl -o, then minisign -V
};

Reference curlOnce(const QString& url, const QString& target, const Signed& signature) {
    // Deleting the previous round's file first keeps a stale copy from passing the size check.
    QFile::remove(target);
    Reference reference;
    QElapsedTimer clock;
    clock.start();
    QProcess curl;
    // -f makes HTTP error answers exit non-zero, and -s keeps the progress meter off the bench's
    // output.
    curl.start("curl", {"-s", "-f", "-o", target, url});
    curl.waitForFinished(120000);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (curl.exitCode() != 0 || QFile(target).size() != kPackageBytes) return reference;
    reference.curl = seconds;
    if (QProcess::execute("minisign", {"-V", "-q", "-p", signature.publicKeyFile, "-x",
                                       signature.signatureFile, "-m", target}) != 0) {
        return reference;
    }
    // The clock has run since before curl started, so this is the download plus `minisign -V`,
    // matching the updater's verifiedSeconds.
    reference.verified = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return reference;
}

// Sorts and takes index size/2, so an even count gives the upper of the two middle values: for 4
// rounds, the third smallest. main calls it with at least one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double megabytesPerSecond(double seconds) {
    return static_cast<double>(kPackageBytes) / 1e6 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Zero, negative or non-numeric arguments become one round, since atoi gives 0 for text.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir folder;
    const QString packagePath = folder.filePath("update-1.4.0.tar.gz");
    if (!writePackage(packagePath)) {
        std::fprintf(stderr, "cannot write the package\n");
        return 1;
    }
    const auto signature = signPackage(folder, packagePath);
    if (!signature) {
        std::fprintf(stderr, "cannot sign the package with minisign\n");
        return 1;
    }
    // Declared after `folder`, so it is destroyed first: the server stops before the temporary
    // directory and the package in it are removed.
    Cloud cloud;
    if (!cloud.start()) {
        std::fprintf(stderr, "hw-devcloud did not start (%s)\n", HW_DEVCLOUD_EXE);
        return 1;
    }
    QNetworkAccessManager network;
    const QString url = cloud.publish(network, packagePath, signature->signatureBase64);
    hw::http::Session session;
    if (url.isEmpty()) {
        std::fprintf(stderr, "publishing the package failed\n");
        return 1;
    }

    std::vector<double> updaterSeconds;
    std::vector<double> curlSeconds;
    std::vector<double> verifiedSeconds;
    std::vector<double> referenceVerifiedSeconds;
    std::vector<double> cpu;
    double peakGrowthMiB = 0;
    // Each round runs the updater and then curl against the same published address, so both see
    // similar conditions. Any failed round ends the run with exit code 1.
    for (int i = 0; i < rounds; ++i) {
        const Round round = downloadOnce(session, QUrl(url), *signature);
        const Reference reference = curlOnce(url, folder.filePath("curl.bin"), *signature);
        const double curl = reference.curl;
        if (!round.ok || curl < 0 || reference.verified < 0) {
            std::fprintf(stderr, "round %d failed\n", i + 1);
            return 1;
        }
        std::printf(
            "round %d: updater %.0f MB/s (%d pieces, %.2f s processor, resident +%.1f MiB), "
            "curl %.0f MB/s\n",
            i + 1, megabytesPerSecond(round.seconds), round.pieces, round.cpu, round.peakGrowthMiB,
            megabytesPerSecond(curl));
        updaterSeconds.push_back(round.seconds);
        curlSeconds.push_back(curl);
        verifiedSeconds.push_back(round.verifiedSeconds);
        referenceVerifiedSeconds.push_back(reference.verified);
        cpu.push_back(round.cpu);
        // The peak is the highest of all rounds, unlike the times, which are medians.
        peakGrowthMiB = std::max(peakGrowthMiB, round.peakGrowthMiB);
    }
    const double updater = median(updaterSeconds);
    const double curl = median(curlSeconds);
    std::printf("package:           %lld bytes over loopback, median of %d rounds\n",
                static_cast<long long>(kPackageBytes), rounds);
    std::printf("updater download:  %.3f s, %.0f MB/s, %.2f s processor time\n", updater,
                megabytesPerSecond(updater), median(cpu));
    std::printf("curl -o:           %.3f s, %.0f MB/s\n", curl, megabytesPerSecond(curl));
    std::printf("updater / curl:    %.2f x the time\n", updater / curl);
    std::printf("resident growth:   %.1f MiB at most during a download (goal < 20 MB)\n",
                peakGrowthMiB);
    const double verified = median(verifiedSeconds);
    const double referenceVerified = median(referenceVerifiedSeconds);
    std::printf("updater download + verification: %.3f s, %.0f MB/s (goal >= 200 MB/s)\n", verified,
                megabytesPerSecond(verified));
    std::printf("curl -o + minisign -V:           %.3f s, %.0f MB/s\n", referenceVerified,
                megabytesPerSecond(referenceVerified));
    std::printf("updater / reference:             %.2f x the time\n", verified / referenceVerified);
    // The goals are only printed. The exit code reflects failed steps, not whether the goals were
    // met.
    return 0;
}
