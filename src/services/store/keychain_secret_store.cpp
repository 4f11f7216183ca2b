/*
 * Wraps each operation in a QtKeychain job that deletes itself after finishing. The job's finished
 * signal turns its outcome into the SecretStore callback form, so read, write and remove answer
 * only once the job is done, after start has returned. locate answers at once without a job.
 */
#include "services/store/keychain_secret_store.h"

#include <qt6keychain/keychain.h>

namespace hw {
namespace {

// Never fall back to QtKeychain's clear-text settings file when no credential store answers.
template <typename Job>
Job* newJob(const QString& service, const std::string& key) {
    auto* job = new Job(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    return job;
}

}  // namespace

void KeychainSecretStore::read(const std::string& key, ReadDone done) {
    auto* job = newJob<QKeychain::ReadPasswordJob>(service_, key);
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* j) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(j);
        // A missing entry is an answer, not a failure: no value and no error.
        if (read->error() == QKeychain::EntryNotFound) {
            done({std::nullopt, std::nullopt});
        } else if (read->error() != QKeychain::NoError) {
            done({std::nullopt, read->errorString().toStdString()});
        } else {
            done({read->textData().toStdString(), std::nullopt});
        }
    });
    job->start();
}

void KeychainSecretStore::write(const std::string& key, const std::string& secret, Done done) {
    auto* job = newJob<QKeychain::WritePasswordJob>(service_, key);
    job->setTextData(QString::fromStdString(secret));
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* j) {
        if (j->error() != QKeychain::NoError) {
            done(j->errorString().toStdString());
        } else {
            done(std::nullopt);
        }
    });
    job->start();
}

void KeychainSecretStore::remove(const std::string& key, Done done) {
    auto* job = newJob<QKeychain::DeletePasswordJob>(service_, key);
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* j) {
        // Deleting an entry that is not there counts as success, so removing twice does not fail.
        if (j->error() != QKeychain::NoError && j->error() != QKeychain::EntryNotFound) {
            done(j->errorString().toStdString());
        } else {
            done(std::nullopt);
        }
    });
    job->start();
}

// The key is not looked up; the place is fixed.
void KeychainSecretStore::locate(const std::string&, LocateDone done) {
    done(kCredentialStorePlace);
}

}  // namespace hw
