/*
 * Runs the replacement cloud inside the test process and drives it through its /_control HTTP
 * interface, using one httplib client bound to the cloud's loopback port. The constructor starts
 * the cloud before it creates the client, because the client needs the port the cloud chose. The
 * destructor stops the cloud. publish writes each package to a numbered file in the temporary
 * folder, posts a release that names that file, and turns the path the cloud answers into a full
 * address through url. requestPaths reads the cloud's request log through the same control call.
 */
#include "devcloud_fixture.h"

#include <gtest/gtest.h>

#include <QFile>

namespace hw::test {
namespace {

// Signature text attached to every published release; the "signature" member of publish's extra
// replaces it.
const char kSignature[] =
    "untrusted comment: signature from minisign secret key\n"
    "RUQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n"
    "trusted comment: timestamp:1700000000\tfile:update.tar.gz\nabcd\n";

}  // namespace

CloudFixture::CloudFixture() {
    const auto error = cloud_.start();
    // A failed start is recorded as a test failure rather than thrown, so construction goes on and
    // the client is still created.
    if (error) ADD_FAILURE() << "the replacement cloud did not start: " << *error;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", cloud_.port());
    // Control answers may take up to 10 seconds to arrive.
    client_->set_read_timeout(10);
}

CloudFixture::~CloudFixture() { cloud_.stop(); }

QUrl CloudFixture::url(const std::string& path) const {
    return QUrl(QString::fromStdString(cloud_.url() + path));
}

nlohmann::json CloudFixture::control(const std::string& method, const std::string& path,
                                     const nlohmann::json& body) {
    // Callers pass only the part after the prefix, so "/updates" is sent as "/_control/updates".
    const std::string url = "/_control" + path;
    // Any method other than GET and DELETE is sent as a POST carrying the serialised body; GET and
    // DELETE ignore the body.
    httplib::Result result = method == "GET" ? client_->Get(url)
                             : method == "DELETE"
                                 ? client_->Delete(url)
                                 : client_->Post(url, body.dump(), "application/json");
    if (!result) {
        ADD_FAILURE() << method << " " << url << ": no answer";
        // With no answer at all, the failure is recorded and a null JSON value is returned instead
        // of parsing anything.
        return nullptr;
    }
    // A status other than 200 fails the test, but the body is still parsed and returned.
    EXPECT_EQ(result->status, 200) << method << " " << url << ": " << result->body;
    return nlohmann::json::parse(result->body);
}

QUrl CloudFixture::publish(const std::string& version, const std::string& package,
                           const nlohmann::json& extra) {
    // Pre-increment numbers the files from 1, so the first package goes to "1" and each later one
    // to the next number.
    const QString path = packages_.filePath(QString::number(++published_));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(package.data(), static_cast<qint64>(package.size())) !=
            static_cast<qint64>(package.size())) {
        ADD_FAILURE() << "cannot write the package to publish";
    }
    file.close();
    nlohmann::json release = {{"version", version},
                              {"target", "linux"},
                              {"arch", "x86_64"},
                              {"packagePath", path.toStdString()},
                              {"signature", kSignature}};
    // Members of extra replace or add to the defaults; an extra that is not an object is ignored.
    if (extra.is_object()) release.update(extra);
    return url(control("POST", "/updates", release)["release"]["path"].get<std::string>());
}

std::vector<std::string> CloudFixture::requestPaths() {
    std::vector<std::string> paths;
    const nlohmann::json log = control("GET", "/requests");
    // Keeps the log's order and only each entry's "path".
    for (const auto& request : log["requests"]) paths.push_back(request["path"].get<std::string>());
    return paths;
}

}  // namespace hw::test
