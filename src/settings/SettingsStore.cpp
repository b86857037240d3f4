#include "settings/SettingsStore.h"

#include "logging/AppPaths.h"
#include "logging/Diagnostics.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingValue.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsWriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QTimer>

#include <optional>

namespace {

// Changes are saved this long after the first unsaved one, so typing is coalesced into few
// writes and a crash loses at most about a second of it.
constexpr int kSaveDelayMs = 500;
// Cheap stat of the file as a fallback for the watcher, which loses a file replaced by rename.
constexpr int kPollIntervalMs = 500;

bool isNullValue(const QVariant &value)
{
    return !value.isValid() || value.metaType().id() == QMetaType::Nullptr;
}

// Keys for a diagnostic line, a long list cut short.
QString keyList(QStringList keys)
{
    constexpr int kShown = 10;
    keys.sort();
    if (keys.size() <= kShown)
        return keys.join(QStringLiteral(", "));
    return QStringLiteral("%1 and %2 more")
        .arg(keys.mid(0, kShown).join(QStringLiteral(", ")))
        .arg(keys.size() - kShown);
}

} // namespace

struct SettingsStore::Private
{
    enum class SaveResult { Complete, Refused, NotSaved };

    SettingsStore *q = nullptr;
    QString path;
    QVariantMap registered;
    QVariantMap persistent;
    // Keys changed here (set or removed) and not yet handed to a save.
    QSet<QString> dirty;
    // The keys of the save under way; they are dirty again when it fails.
    QStringList saving;
    // The file version the persistent layer last matched, so only real changes are reloaded.
    SettingsFile::Stamp diskStamp;
    // The too-large file version a failed save was last reported for, so the line is written
    // once per version instead of at every save.
    std::optional<SettingsFile::Stamp> tooLargeReported;
    // The file was seen unreadable: the next save moves it aside and writes these settings back
    // in its place, changes or not. repairing: the save under way was asked for so.
    bool repairWanted = false;
    bool repairing = false;
    // Where the unreadable file that another program replaced with a new one went, once reported.
    std::optional<QString> rebuiltReported;

    QTimer *saveTimer = nullptr;
    QTimer *pollTimer = nullptr;
    QFileSystemWatcher *watcher = nullptr;
    bool runtimeReady = false;
    bool retired = false;

    // Started with the first job; without an event loop to take outcomes back (no application
    // yet, or the store retired) jobs run on the calling thread instead.
    std::unique_ptr<SettingsWriter::Thread> writer;
    // A job was handed to the writer and its outcome not yet taken.
    bool busy = false;
    // Asked for while the writer was busy, done once its outcome is taken.
    bool saveWanted = false;
    bool checkWanted = false;
    std::function<void()> saveHook;

    QVariant visible(const QString &key) const
    {
        const auto it = persistent.constFind(key);
        if (it != persistent.cend())
            return it.value();
        return registered.value(key);
    }

    void load()
    {
        const SettingsFile::Snapshot snap = SettingsFile::readOrMoveAside(path);
        persistent.clear();
        switch (snap.status) {
        case SettingsFile::Status::Ok:
            persistent = snap.values;
            diskStamp = snap.stamp;
            // A file quil-defaults started anew: at start there are no other settings to write
            // back, so it is taken as it is, without its note.
            if (persistent.remove(sPrefSettingsRebuilt) > 0) {
                dirty.insert(sPrefSettingsRebuilt);
                scheduleSave();
            }
            break;
        case SettingsFile::Status::Missing:
            diskStamp = {};
            break;
        case SettingsFile::Status::TooLarge:
            // Left in place: saves wait until it is made smaller or removed.
            diskStamp = snap.stamp;
            break;
        case SettingsFile::Status::Unreadable:
            // Could not be moved aside: left in place, and the next save tries again.
            diskStamp = SettingsFile::stampOf(path);
            break;
        }
    }

    void ensureRuntime()
    {
        if (runtimeReady || retired || !QCoreApplication::instance())
            return;
        runtimeReady = true;
        saveTimer = new QTimer(q);
        saveTimer->setSingleShot(true);
        saveTimer->setInterval(kSaveDelayMs);
        QObject::connect(saveTimer, &QTimer::timeout, q, [this] { requestSave(); });
        pollTimer = new QTimer(q);
        pollTimer->setInterval(kPollIntervalMs);
        QObject::connect(pollTimer, &QTimer::timeout, q, [this] { checkDisk(); });
        watcher = new QFileSystemWatcher(q);
        QObject::connect(watcher, &QFileSystemWatcher::fileChanged, q, [this] { checkDisk(); });
        QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, q,
                         [this] { checkDisk(); });
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, q,
                         [this] { saveNow(); });
        watchPaths();
        pollTimer->start();
    }

    // Stops the writer, timers and watching; later changes are saved by synchronize() or the
    // destructor, on the calling thread.
    void retire()
    {
        finish();
        writer.reset();
        retired = true;
        runtimeReady = false;
        delete saveTimer;
        delete pollTimer;
        delete watcher;
        saveTimer = nullptr;
        pollTimer = nullptr;
        watcher = nullptr;
    }

    void watchPaths()
    {
        if (!watcher)
            return;
        const QFileInfo info(path);
        const QString folder = info.absolutePath();
        if (info.isFile() && !watcher->files().contains(path))
            watcher->addPath(path);
        if (QFileInfo(folder).isDir() && !watcher->directories().contains(folder))
            watcher->addPath(folder);
    }

    void scheduleSave()
    {
        ensureRuntime();
        if (saveTimer && !saveTimer->isActive())
            saveTimer->start();
    }

    // Applies a change made in this process: value none removes the key.
    void change(const QString &key, const std::optional<QVariant> &value)
    {
        const QVariant before = visible(key);
        if (value)
            persistent.insert(key, *value);
        else
            persistent.remove(key);
        dirty.insert(key);
        scheduleSave();
        if (!SettingValue::same(before, visible(key)))
            emit q->valueChanged(key);
    }

    SettingsWriter::Job readJob() const
    {
        SettingsWriter::Job job;
        job.kind = SettingsWriter::Job::Kind::Read;
        job.path = path;
        job.base = persistent;
        return job;
    }

    // Hands the dirty keys over to a save: from here on a change of one of them is dirty again.
    SettingsWriter::Job saveJob()
    {
        SettingsWriter::Job job;
        job.path = path;
        job.base = persistent;
        job.beforeDiskWork = saveHook;
        repairing = repairWanted;
        repairWanted = false;
        for (const QString &key : std::as_const(dirty)) {
            const auto it = persistent.constFind(key);
            if (it != persistent.cend())
                job.changes.set.insert(key, it.value());
            else
                job.changes.removed.append(key);
            saving.append(key);
        }
        dirty.clear();
        return job;
    }

    void hand(SettingsWriter::Job job)
    {
        if (!writer) {
            writer = std::make_unique<SettingsWriter::Thread>([this] {
                QMetaObject::invokeMethod(
                    q, [this] { takeOutcome(); }, Qt::QueuedConnection);
            });
        }
        writer->start(std::move(job));
        busy = true;
    }

    // The job's outcome, waited for: on the writer when there is an event loop to run it for,
    // else on this thread.
    SaveResult runAndWait(SettingsWriter::Job job)
    {
        if (!runtimeReady)
            return apply(SettingsWriter::run(job));
        hand(std::move(job));
        return finish();
    }

    // Waits for the job on the writer, if any, and applies its outcome.
    SaveResult finish()
    {
        if (!busy)
            return SaveResult::Complete;
        const SettingsWriter::Outcome outcome = writer->wait();
        busy = false;
        return apply(outcome);
    }

    // The writer has an outcome ready; a blocking wait may have taken it already.
    void takeOutcome()
    {
        if (!busy)
            return;
        std::optional<SettingsWriter::Outcome> outcome = writer->take();
        if (!outcome)
            return;
        busy = false;
        apply(*outcome);
        continueWanted();
    }

    void continueWanted()
    {
        if (busy)
            return;
        if (saveWanted) {
            saveWanted = false;
            if (hasWork()) {
                hand(saveJob());
                return;
            }
        }
        if (checkWanted) {
            checkWanted = false;
            checkDisk();
        }
    }

    SaveResult apply(const SettingsWriter::Outcome &outcome)
    {
        if (outcome.kind == SettingsWriter::Job::Kind::Save)
            return applySave(outcome);
        applyRead(outcome);
        return SaveResult::Complete;
    }

    // Takes over what another writer put on disk for every key not changed here since it was
    // handed to a save; keys changed since keep their local value until they are saved over
    // the file. A file another program started anew after the old one could not be read lacks
    // the settings held here rather than removing them: they are kept and written back into it
    // (but for the keys removed since, and the refused ones, which take their saved values).
    void adoptDisk(const SettingsWriter::Outcome &outcome, const QStringList &refused = {})
    {
        diskStamp = outcome.diskStamp;
        const std::optional<SettingsFile::RebuiltNote> rebuilt =
            SettingsFile::rebuiltNote(outcome.disk);
        QStringList changed;
        for (const QString &key : outcome.differing) {
            if (dirty.contains(key) || key == sPrefSettingsRebuilt)
                continue;
            const QVariant before = visible(key);
            const auto onDisk = outcome.disk.constFind(key);
            if (onDisk != outcome.disk.cend()) {
                persistent.insert(key, onDisk.value());
            } else if (rebuilt && persistent.contains(key) && !rebuilt->removed.contains(key) &&
                       !refused.contains(key)) {
                dirty.insert(key);
                continue;
            } else {
                persistent.remove(key);
            }
            if (!SettingValue::same(before, visible(key)))
                changed.append(key);
        }
        if (rebuilt) {
            if (rebuiltReported != rebuilt->movedAsideTo) {
                rebuiltReported = rebuilt->movedAsideTo;
                diagWarning(
                    QStringLiteral("Settings file %1 was started anew by another program after "
                                   "it could not be read (the old one is at %2); writing the "
                                   "running settings back into it")
                        .arg(path, rebuilt->movedAsideTo));
            }
            dirty.insert(sPrefSettingsRebuilt);
            scheduleSave();
        }
        for (const QString &key : std::as_const(changed))
            emit q->valueChanged(key);
    }

    void applyRead(const SettingsWriter::Outcome &outcome)
    {
        const SettingsFile::Snapshot &snap = outcome.read;
        if (snap.status == SettingsFile::Status::TooLarge) {
            // Remembered so the line is written once per version; left alone by saves.
            diskStamp = snap.stamp.exists ? snap.stamp : outcome.stampAfter;
            diagWarning(QStringLiteral("Settings file %1 was changed by another program but is too "
                                       "large to read (%2); keeping the current settings")
                            .arg(path, snap.error));
            return;
        }
        if (snap.status == SettingsFile::Status::Unreadable) {
            // The settings held here are the truth: a save soon moves the file aside under the
            // lock and writes them back in its place. Until then a writer that does not rename
            // may still finish it; the save reads it again first.
            diskStamp = snap.stamp.exists ? snap.stamp : outcome.stampAfter;
            diagWarning(
                QStringLiteral("Settings file %1 was changed by another program but cannot be "
                               "read (%2); keeping the current settings and writing them back")
                    .arg(path, snap.error));
            repairWanted = true;
            scheduleSave();
            return;
        }
        adoptDisk(outcome);
        // Changes held back while the file could not be used go out now.
        if (!dirty.isEmpty())
            scheduleSave();
    }

    SaveResult applySave(const SettingsWriter::Outcome &outcome)
    {
        const SettingsFile::WriteResult &result = outcome.write;
        if (result.outcome != SettingsFile::WriteResult::Outcome::Saved) {
            for (const QString &key : std::as_const(saving))
                dirty.insert(key);
            saving.clear();
            repairWanted = repairWanted || repairing;
        }
        repairing = false;
        switch (result.outcome) {
        case SettingsFile::WriteResult::Outcome::Saved:
            break;
        case SettingsFile::WriteResult::Outcome::FileTooLarge:
            if (tooLargeReported != outcome.stampAfter) {
                tooLargeReported = outcome.stampAfter;
                diagError(
                    QStringLiteral("Settings could not be saved: %1; %2 changed settings stay "
                                   "unsaved until it is made smaller or removed")
                        .arg(result.error)
                        .arg(dirty.size()));
            }
            return SaveResult::NotSaved;
        case SettingsFile::WriteResult::Outcome::TooLarge:
        case SettingsFile::WriteResult::Outcome::Failed:
            diagError(
                QStringLiteral("Settings could not be saved to %1 (%2); %3 changed settings stay "
                               "unsaved and are written with the next save")
                    .arg(path, result.error)
                    .arg(dirty.size()));
            return SaveResult::NotSaved;
        }
        tooLargeReported.reset();
        saving.clear();
        if (!result.refused.isEmpty())
            diagError(QStringLiteral("Settings %1 not saved: %2; they keep their saved values")
                          .arg(keyList(result.refused), result.error));
        // Refused changes are not dirty, so this takes their saved values back.
        adoptDisk(outcome, result.refused);
        watchPaths();
        return result.refused.isEmpty() ? SaveResult::Complete : SaveResult::Refused;
    }

    // Looks for a change by another program: a cheap stat here, the reading on the writer.
    void checkDisk()
    {
        // The store's own save may be replacing the file right now; looked at once it is done.
        if (busy) {
            checkWanted = true;
            return;
        }
        watchPaths();
        if (SettingsFile::stampOf(path) == diskStamp)
            return;
        if (runtimeReady)
            hand(readJob());
        else
            apply(SettingsWriter::run(readJob()));
    }

    // A save of the pending changes for the writer to do next; done at once when it is free.
    void requestSave()
    {
        if (saveTimer)
            saveTimer->stop();
        if (busy) {
            saveWanted = true;
            return;
        }
        if (hasWork())
            hand(saveJob());
    }

    // Something for a save to do: changes, or an unreadable file to replace.
    bool hasWork() const { return !dirty.isEmpty() || repairWanted; }

    // Saves everything changed here and waits for it, the save under way included. True when
    // every change is on disk.
    bool saveNow()
    {
        if (saveTimer)
            saveTimer->stop();
        saveWanted = false;
        const bool refusedBefore = finish() == SaveResult::Refused;
        if (!hasWork())
            return !refusedBefore;
        return runAndWait(saveJob()) == SaveResult::Complete && !refusedBefore;
    }
};

SettingsStore::SettingsStore(const QString &filePath, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    d->path = filePath;
    d->load();
    d->ensureRuntime();
}

SettingsStore::~SettingsStore()
{
    d->saveNow();
    d->retire();
}

SettingsStore &SettingsStore::standard()
{
    static SettingsStore *store = [] {
        // Whatever the store's last save at exit uses must outlive it: statics finished before
        // the store's are destroyed after it.
        Diagnostics::programName();
        PropertyList::fromXml(PropertyList::toXml(
            QVariantMap{{QStringLiteral("d"), QVariant(QDateTime::currentDateTimeUtc())}}));
        static SettingsStore instance(AppPaths::settingsFilePath());
        // Saved while the application object still exists; its timers go with it.
        qAddPostRoutine([] {
            SettingsStore &s = standard();
            s.d->saveNow();
            s.d->retire();
        });
        return &instance;
    }();
    return *store;
}

void SettingsStore::resetStandardForTesting(const QString &filePath)
{
    SettingsStore &s = standard();
    Private &p = *s.d;
    const QVariantMap beforePersistent = p.persistent;
    const QVariantMap beforeRegistered = p.registered;
    if (p.saveTimer)
        p.saveTimer->stop();
    // A save under way finishes into the file it was made for; its outcome is dropped with the
    // layers.
    if (p.busy) {
        p.writer->wait();
        p.busy = false;
    }
    p.saving.clear();
    p.saveWanted = false;
    p.repairWanted = false;
    p.repairing = false;
    p.rebuiltReported.reset();
    p.checkWanted = false;
    if (p.watcher) {
        if (!p.watcher->files().isEmpty())
            p.watcher->removePaths(p.watcher->files());
        if (!p.watcher->directories().isEmpty())
            p.watcher->removePaths(p.watcher->directories());
    }
    p.dirty.clear();
    p.registered.clear();
    p.path = filePath.isEmpty() ? AppPaths::settingsFilePath() : filePath;
    p.load();
    p.watchPaths();

    QSet<QString> keys;
    for (const QVariantMap *m : std::initializer_list<const QVariantMap *>{
             &beforePersistent, &beforeRegistered, &p.persistent})
        for (auto it = m->keyBegin(); it != m->keyEnd(); ++it)
            keys.insert(*it);
    QStringList changed;
    for (const QString &key : std::as_const(keys)) {
        const QVariant before = beforePersistent.contains(key) ? beforePersistent.value(key)
                                                               : beforeRegistered.value(key);
        if (!SettingValue::same(before, p.visible(key)))
            changed.append(key);
    }
    changed.sort();
    for (const QString &key : std::as_const(changed))
        emit s.valueChanged(key);
}

void SettingsStore::registerDefaults(const QVariantMap &defaults)
{
    QVariantMap accepted;
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        if (!PropertyList::isPropertyListValue(it.value())) {
            diagWarning(QStringLiteral("Default for setting %1 ignored: not a property-list value")
                            .arg(it.key()));
            continue;
        }
        accepted.insert(it.key(), SettingValue::normalized(it.value()));
    }
    QSet<QString> keys(d->registered.keyBegin(), d->registered.keyEnd());
    for (auto it = accepted.keyBegin(); it != accepted.keyEnd(); ++it)
        keys.insert(*it);
    QMap<QString, QVariant> before;
    for (const QString &key : std::as_const(keys))
        before.insert(key, d->visible(key));
    d->registered = accepted;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!SettingValue::same(it.value(), d->visible(it.key())))
            emit valueChanged(it.key());
}

QVariant SettingsStore::objectForKey(const QString &key) const
{
    return d->visible(key);
}

QString SettingsStore::stringForKey(const QString &key) const
{
    return SettingValue::toString(d->visible(key));
}

bool SettingsStore::boolForKey(const QString &key) const
{
    return SettingValue::toBool(d->visible(key));
}

qlonglong SettingsStore::integerForKey(const QString &key) const
{
    return SettingValue::toInteger(d->visible(key));
}

float SettingsStore::floatForKey(const QString &key) const
{
    return static_cast<float>(SettingValue::toDouble(d->visible(key)));
}

double SettingsStore::doubleForKey(const QString &key) const
{
    return SettingValue::toDouble(d->visible(key));
}

QByteArray SettingsStore::dataForKey(const QString &key) const
{
    const QVariant v = d->visible(key);
    return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QVariantList SettingsStore::arrayForKey(const QString &key) const
{
    const QVariant v = d->visible(key);
    const int id = v.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList ? v.toList()
                                                                         : QVariantList();
}

QVariantMap SettingsStore::dictionaryForKey(const QString &key) const
{
    const QVariant v = d->visible(key);
    return v.metaType().id() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

void SettingsStore::setObject(const QVariant &value, const QString &key)
{
    if (isNullValue(value)) {
        d->change(key, std::nullopt);
        return;
    }
    // A value the file cannot hold (another type, or text with a character XML cannot carry)
    // would make every later save fail, so it is turned away here.
    QString why;
    const qsizetype bytes = PropertyList::toXml(value, &why).size();
    if (bytes == 0) {
        diagWarning(QStringLiteral("Setting %1 not stored: %2").arg(key, why));
        return;
    }
    if (bytes > PropertyList::kMaxDocumentSize) {
        diagWarning(QStringLiteral("Setting %1 not stored: it alone takes %2 bytes, more than the "
                                   "%3-byte limit of the settings file")
                        .arg(key)
                        .arg(bytes)
                        .arg(PropertyList::kMaxDocumentSize));
        return;
    }
    d->change(key, SettingValue::normalized(value));
}

void SettingsStore::setBool(bool value, const QString &key)
{
    d->change(key, QVariant(value));
}

void SettingsStore::setInteger(qlonglong value, const QString &key)
{
    d->change(key, QVariant(value));
}

void SettingsStore::setDouble(double value, const QString &key)
{
    d->change(key, QVariant(value));
}

void SettingsStore::removeObjectForKey(const QString &key)
{
    d->change(key, std::nullopt);
}

void SettingsStore::synchronizeSoon()
{
    d->ensureRuntime();
    if (!d->runtimeReady) {
        synchronize();
        return;
    }
    if (!d->hasWork() && !d->busy)
        d->checkDisk();
    else
        d->requestSave();
}

bool SettingsStore::synchronize()
{
    d->ensureRuntime();
    bool saved = true;
    if (d->finish() == Private::SaveResult::Refused)
        saved = false;
    if (!d->hasWork()) {
        d->watchPaths();
        if (SettingsFile::stampOf(d->path) != d->diskStamp)
            d->runAndWait(d->readJob());
    } else if (!d->saveNow()) {
        saved = false;
    }
    d->continueWanted();
    return saved;
}

void SettingsStore::setSaveHookForTesting(std::function<void()> hook)
{
    d->saveHook = std::move(hook);
}

QVariantMap SettingsStore::persistentDomain() const
{
    return d->persistent;
}

QVariantMap SettingsStore::registeredDefaults() const
{
    return d->registered;
}

QString SettingsStore::filePath() const
{
    return d->path;
}
