// Update signatures made by the real `minisign` tool at run time, in a temporary folder, with
// throwaway keys; then edited byte by byte to show what the check refuses.
#include "services/updater/minisign.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hw::updater {
namespace {

// Failures use ADD_FAILURE rather than ASSERT, so callers carry on with whatever was read, which
// is empty when the open failed.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << path.toStdString();
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as a failure too, not only a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
    }
}

// verifyMinisignFile takes the signature and key files as base64 text, so every case is encoded
// with this.
std::string base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// A minisign file as its lines, with edits on the decoded bytes of one line.
struct MinisignLines {
    // Lines of the trimmed file. Trimming first means the trailing newline does not become an
    // empty last line, because text() appends a line end after every line.
    QList<QByteArray> lines;

    explicit MinisignLines(const QByteArray& file) : lines(file.trimmed().split('\n')) {}

    // Decodes one base64 line, lets edit change the raw bytes and re-encodes them. The edit thus
    // lands in the binary content while the line stays valid base64. It returns *this so edits can
    // be chained.
    MinisignLines& editDecoded(qsizetype line, const std::function<void(QByteArray&)>& edit) {
        auto bytes = QByteArray::fromBase64(lines[line]);
        edit(bytes);
        lines[line] = bytes.toBase64();
        return *this;
    }
    MinisignLines& flipDecoded(qsizetype line, qsizetype at) {
        // XOR with 0x01 changes exactly one bit of the byte at index at.
        return editDecoded(line, [at](QByteArray& bytes) { bytes[at] = char(bytes[at] ^ 0x01); });
    }
    // lineEnd lets the same lines be written as LF or CRLF files before the whole file is
    // base64-encoded.
    std::string text(const char* lineEnd = "\n") const {
        QByteArray file;
        for (const auto& line : lines) file += line + lineEnd;
        return base64(file);
    }
};

// The key id as minisign names it in a public key's comment line.
QByteArray commentKeyId(const QByteArray& publicKeyFile) {
    // Takes the last space-separated word of the first line.
    return publicKeyFile.split('\n').front().split(' ').back();
}

class MinisignTest : public ::testing::Test {
  protected:
    // Keys, files and signatures are made once for the whole suite by running the minisign tool,
    // and every case reads them from this shared folder.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder_->isValid());
        QByteArray package(2'500'000, '\0');  // more than one read of the hashing loop
        for (qsizetype i = 0; i < package.size(); ++i) package[i] = char((i * 7919) >> 3);
        writeAll(path("package.tar.gz"), package);
        package[1'234'567] = char(package[1'234'567] ^ 0x40);
        // flipped.tar.gz is the package with one bit changed deep inside, so only hashing the
        // whole file tells the two apart.
        writeAll(path("flipped.tar.gz"), package);
        writeAll(path("other.tar.gz"), "another release");

        for (const char* key : {"a", "b"}) {
            // -G generates a key pair and -W makes it without a password, so signing needs no
            // input; -p and -s name the public and secret key files.
            minisign(
                {"-G", "-W", "-p", path(key + QString(".pub")), "-s", path(key + QString(".key"))});
        }
        // The package signed by key a in the normal and the legacy (-l) form, another file signed
        // by a, and the package signed by key b.
        sign("a", "package.tar.gz", "package.minisig");
        sign("a", "package.tar.gz", "legacy.minisig", {"-l"});
        sign("a", "other.tar.gz", "other.minisig");
        sign("b", "package.tar.gz", "by-b.minisig");
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static QString path(const QString& name) { return folder_->filePath(name); }

    static void minisign(const QStringList& arguments) {
        QProcess process;
        // Empty standard input means a password prompt ends at once instead of hanging the test.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start("minisign", arguments);
        // ASSERT in a static helper only leaves the helper, so SetUpTestSuite carries on after a
        // failed run.
        ASSERT_TRUE(process.waitForFinished(30'000)) << "minisign did not finish";
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
    static void sign(const char* key, const char* file, const char* signature,
                     QStringList extra = {}) {
        // -x names the signature file and -t sets the trusted comment, whose version text the
        // altered-comment case later changes.
        minisign(QStringList{"-S", "-s", path(key + QString(".key")), "-m", path(file), "-x",
                             path(signature), "-t", "hoopwright-voru 1.3.1 linux x86_64"} +
                 extra);
    }

    // Static inline so one folder serves every test of the suite until TearDownTestSuite resets
    // it.
    static inline std::unique_ptr<QTemporaryDir> folder_;
};

TEST_F(MinisignTest, RefusesEverythingButAnUntouchedPrehashedSignatureByTheKey) {
    const auto publicKeyA = readAll(path("a.pub"));
    const auto publicKeyB = readAll(path("b.pub"));
    const auto signature = readAll(path("package.minisig"));
    const auto idA = commentKeyId(publicKeyA).toStdString();
    const auto idB = commentKeyId(publicKeyB).toStdString();
    // The key id is the 8 decoded bytes after the two algorithm bytes of the public key's second
    // line.
    const auto keyIdOf = [](const QByteArray& publicKeyFile) {
        return QByteArray::fromBase64(publicKeyFile.split('\n')[1]).mid(2, 8);
    };
    // Each call parses a fresh copy of the good signature, so edits never leak from one case into
    // another.
    const auto edited = [&] { return MinisignLines(signature); };
    // Signature line: 2 algorithm bytes, 8 key id bytes, 64 signature bytes.
    constexpr qsizetype kSignatureLine = 1, kTrustedComment = 2, kGlobalSignature = 3;

    // At 41 characters the base64 text ends in an incomplete group of four and cannot decode. At
    // 40 it decodes but stops inside the first line, so the signature line is missing instead.
    const std::string cutText = edited().text().substr(0, 41);
    const std::string cutAtQuad = edited().text().substr(0, 40);  // ends mid first line
    auto truncatedLine = edited();
    // Dropping 4 base64 characters keeps the line decodable but 3 bytes short.
    truncatedLine.lines[kSignatureLine].chop(4);
    auto cutGlobal = edited();
    cutGlobal.lines[kGlobalSignature].chop(2);
    auto badLine = edited();
    // '*' is not a base64 character, so only this line fails to decode while the file as a whole
    // still does.
    badLine.lines[kSignatureLine][10] = '*';
    auto noComment = edited();
    noComment.lines.removeAt(kTrustedComment);
    auto noGlobal = edited();
    noGlobal.lines.removeLast();
    auto extraLine = edited();
    // A valid base64 line, so the refusal comes from a fifth line appearing, not from bad
    // encoding.
    extraLine.lines.append("RWQ=");
    auto noUntrusted = edited();
    // Replaces the first line with one the check must refuse as an untrusted comment.
    noUntrusted.lines[0] = "comment: signature";
    auto alteredComment = edited();
    alteredComment.lines[kTrustedComment].replace("1.3.1", "1.3.2");
    // Key b's valid signature with key a's id copied in passes the id comparison and must then
    // fail at the signature itself.
    auto keyPairMismatch = MinisignLines(readAll(path("by-b.minisig")))
                               .editDecoded(kSignatureLine, [&](QByteArray& bytes) {
                                   bytes.replace(2, 8, keyIdOf(publicKeyA));
                               });
    // Any id that differs from key a's; the expected message below shows how the check prints it.
    auto wrongKeyId = edited().editDecoded(kSignatureLine, [](QByteArray& bytes) {
        bytes.replace(2, 8, QByteArray::fromHex("0102030405060700"));
    });
    // Changes the second algorithm byte to one the check does not know.
    auto unknownAlgorithm =
        edited().editDecoded(kSignatureLine, [](QByteArray& bytes) { bytes[1] = 'X'; });

    const std::string good = base64(signature);
    const std::string key = base64(publicKeyA);
    const auto& package = "package.tar.gz";
    // failure is nullopt when the signature must be accepted, and otherwise the exact message the
    // check must return. The accepted cases show that CRLF lines, a missing last line break and a
    // line break inside the base64 text are all tolerated.
    struct Case {
        const char* name;
        std::string file;
        std::string signature;
        std::string publicKey;
        std::optional<std::string> failure;
    } cases[] = {
        {"valid", package, good, key, std::nullopt},
        {"valid with CRLF lines", package, edited().text("\r\n"), key, std::nullopt},
        {"valid without a last line break", package,
         base64(signature.endsWith('\n') ? signature.chopped(1) : signature), key, std::nullopt},
        {"valid base64 wrapped in lines", package,
         QByteArray::fromStdString(good).insert(76, "\n").toStdString(), key, std::nullopt},
        {"valid with a CRLF public key", package, good, MinisignLines(publicKeyA).text("\r\n"),
         std::nullopt},
        {"a flipped byte in the file", "flipped.tar.gz", good, key,
         "update signature: does not match the downloaded file"},
        {"a flipped byte in the signature", package,
         edited().flipDecoded(kSignatureLine, 40).text(), key,
         "update signature: does not match the downloaded file"},
        {"an altered trusted comment", package, alteredComment.text(), key,
         "update signature: trusted comment has been altered"},
        {"a flipped byte in the global signature", package,
         edited().flipDecoded(kGlobalSignature, 5).text(), key,
         "update signature: trusted comment has been altered"},
        {"a wrong key id", package, wrongKeyId.text(), key,
         "update signature: key id 7060504030201 does not match the public key's " + idA},
        {"signed by another key", package, base64(readAll(path("by-b.minisig"))), key,
         "update signature: key id " + idB + " does not match the public key's " + idA},
        {"another key's signature carrying this key's id", package, keyPairMismatch.text(), key,
         "update signature: does not match the downloaded file"},
        {"a valid signature of another file", package, base64(readAll(path("other.minisig"))), key,
         "update signature: does not match the downloaded file"},
        {"legacy form", package, base64(readAll(path("legacy.minisig"))), key,
         "update signature: legacy (non-prehashed) signatures are refused"},
        {"unknown algorithm", package, unknownAlgorithm.text(), key,
         "update signature: unknown signature algorithm"},
        {"truncated base64 text", package, cutText, key, "update signature: not valid base64"},
        {"truncated in the first line", package, cutAtQuad, key,
         "update signature: missing the signature line"},
        {"truncated signature line", package, truncatedLine.text(), key,
         "update signature: signature line has the wrong length"},
        {"truncated global signature", package, cutGlobal.text(), key,
         "update signature: global signature is not valid base64"},
        {"no global signature", package, noGlobal.text(), key,
         "update signature: missing the global signature"},
        {"no trusted comment", package, noComment.text(), key,
         "update signature: missing the trusted comment"},
        {"a line after the global signature", package, extraLine.text(), key,
         "update signature: unexpected text after the global signature"},
        {"no untrusted comment", package, noUntrusted.text(), key,
         "update signature: the first line is not an untrusted comment"},
        {"bad base64", package, "not*base64", key, "update signature: not valid base64"},
        {"bad base64 in the signature line", package, badLine.text(), key,
         "update signature: signature line is not valid base64"},
        {"empty signature", package, "", key, "update signature: empty"},
        {"empty public key", package, good, "", "update public key: empty"},
        {"public key without its key line", package, good,
         base64(publicKeyA.split('\n').front() + "\n"), "update public key: missing the key line"},
        {"public key line cut short", package, good,
         MinisignLines(publicKeyA).editDecoded(1, [](QByteArray& b) { b.chop(3); }).text(),
         "update public key: key line has the wrong length"},
        {"a file that is not there", "missing.tar.gz", good, key,
         "update signature: cannot read the downloaded file: No such file or directory"},
    };
    // Each case is checked against its file in the shared folder, and streaming the case name
    // identifies which one failed.
    for (const auto& c : cases) {
        const auto file = std::filesystem::path(path(QString::fromStdString(c.file)).toStdString());
        EXPECT_EQ(verifyMinisignFile(file, c.signature, c.publicKey), c.failure) << c.name;
    }
}

}  // namespace
}  // namespace hw::updater
