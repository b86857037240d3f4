// Photo intake: a hand-off's photo is decoded on a worker at the size the view needs and shown
// upright; a newer hand-off wins over a decode still running or waiting for a worker.

#include "station/NorvaleWindowController.h"

#include "logging/Diagnostics.h"
#include "messaging/QuilMessages.h"
#include "package/PreparedPhoto.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/PackageRetry.h"
#include "station/PhotoLoader.h"

#include <QFutureWatcher>
#include <QtConcurrent>

#include <utility>

void NorvaleWindowController::handleNotification_OpenNewFile(const QVariant &userInfo)
{
    const QString path = userInfo.typeId() == QMetaType::QString ? userInfo.toString() : QString();
    diag(QStringLiteral("Inside NorvaleWindowController => handleNotification_OpenNewFile: [%1]")
             .arg(path));
    SettingsStore &store = SettingsStore::standard();
    // The next guest's turn starts at once, also over the last one's confirmation.
    endSentConfirmation(false);
    closeIdlePrompt();
    restartIdleTime();

    showTabForFolders(validateAllFolders());

    store.setObject(path.isEmpty() ? QVariant() : QVariant(path), sPrefNSImagePathKey);

    if (QuilMessages::sameWord(store.stringForKey(sPrefCustomFuseAction),
                               QStringLiteral("customapps.zanth")))
        store.setBool(false, sPrefMustHavePhotoForUpload);

    // Whatever was prepared for the previous photo is not this guest's.
    fPreparation = {};
    if (!path.isEmpty())
        startPhotoIntake(path);

    showHideFields();
    fPackageRetry->retryNow();
}

void NorvaleWindowController::setPhotoDecoderForTesting(PhotoDecoder decoder)
{
    fDecoder = std::move(decoder);
}

void NorvaleWindowController::startPhotoIntake(const QString &path)
{
    const quint64 generation = ++fIntakeGeneration;
    fLatestIntake->store(generation);
    if (fIntakesRunning < kMaxIntakesRunning) {
        decodeForIntake(path, generation);
        return;
    }
    // Both workers are busy: this photo waits for one, in the place of any photo still waiting,
    // so a flood of hand-offs decodes the last one and not every one.
    if (fWaitingIntake) {
        diag(QStringLiteral("Photo intake: [%1] superseded by a newer hand-off")
                 .arg(fWaitingIntake->path));
        emit photoIntakeFinished(fWaitingIntake->path, false);
    }
    fWaitingIntake = WaitingIntake{path, generation};
}

void NorvaleWindowController::decodeForIntake(const QString &path, quint64 generation)
{
    const QSize box = fUi->photoSize();
    PhotoDecoder decoder = fDecoder;
    if (!decoder) {
        decoder = [](const QString &photo, const QSize &size) {
            return PhotoLoader::loadUpright(photo, size);
        };
    }

    ++fIntakesRunning;
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation, path] {
        watcher->deleteLater();
        --fIntakesRunning;
        const QImage image = watcher->result();
        if (generation != fIntakeGeneration) {
            diag(QStringLiteral("Photo intake: [%1] superseded by a newer hand-off").arg(path));
            emit photoIntakeFinished(path, false);
        } else {
            // A photo that cannot be read leaves the view empty rather than showing the last
            // guest's.
            fUi->setPhoto(image);
            if (!image.isNull())
                diag(QStringLiteral("Photo intake: [%1] shown at %2 x %3")
                         .arg(path)
                         .arg(image.width())
                         .arg(image.height()));
            emit photoIntakeFinished(path, !image.isNull());
            // After the photo is on show, so that the two decodes never compete for the
            // processor.
            startPackagePreparation(path);
        }
        if (fWaitingIntake) {
            const WaitingIntake next = *std::exchange(fWaitingIntake, std::nullopt);
            if (next.generation == fIntakeGeneration) {
                decodeForIntake(next.path, next.generation);
            } else {
                diag(QStringLiteral("Photo intake: [%1] superseded by a newer hand-off")
                         .arg(next.path));
                emit photoIntakeFinished(next.path, false);
            }
        }
    });
    watcher->setFuture(QtConcurrent::run([decoder, path, box, generation, latest = fLatestIntake] {
        // Superseded while it waited for a worker: the result would only be dropped.
        if (latest->load() != generation)
            return QImage();
        return decoder(path, box);
    }));
}

void NorvaleWindowController::startPackagePreparation(const QString &path)
{
    fPreparation = QtConcurrent::run([path] { return PreparedPhoto::prepare(path); });
}
