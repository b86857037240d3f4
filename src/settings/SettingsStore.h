#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

// The station's per-user settings: a registration layer (factory defaults, never saved) under a
// persistent layer saved as an XML property list. Reads never touch the disk.
//
// Reading an absent key gives an invalid QVariant / empty text / false / 0 / 0.0; boolean, integer
// and real reads convert a stored number or numeric text. Storing an invalid (null) QVariant
// removes the key, so the registered value shows through again.
//
// Changes are saved on synchronizeSoon() and synchronize(), by themselves within a second, when
// the application quits and when the store goes. A save rewrites only the keys changed here,
// merged over the file under its lock file, so quil-defaults or another program may change the
// file meanwhile; their changes to keys not changed here are taken over within a second
// (valueChanged follows). Timers and file watching start once a QCoreApplication exists.
//
// The settings held here are the truth while the store runs: a file that cannot be read (damaged,
// not a property list, a folder or a pipe in its place, or barred by its mode) is moved aside
// by the next save, which writes this store's settings in its place; once the store has seen
// such a file it saves by itself. A file removed is a change like another (every key shows its
// registered value again), and so is another readable file put in its place. At start a file
// that cannot be read is moved aside and the store starts without saved settings.
//
// With a QCoreApplication the disk work (the lock, the merge, the write and its flush to the
// disk, reading a file another program changed) is done on a writer thread of the store's own,
// one job at a time, so the owning thread only hands the changes over and takes the outcome
// back from its event loop. A change made while a save runs goes out with the next one; the
// file is never read for changes of other programs while the store's own save is under way.
class SettingsStore : public QObject
{
    Q_OBJECT

public:
    // The one process-wide store, bound to AppPaths::settingsFilePath() at first use.
    static SettingsStore &standard();

    // A store bound to its own file (tests and quil-defaults).
    explicit SettingsStore(const QString &filePath, QObject *parent = nullptr);
    ~SettingsStore() override;

    // Replaces the registration layer.
    void registerDefaults(const QVariantMap &defaults);

    QVariant objectForKey(const QString &key) const;
    QString stringForKey(const QString &key) const;
    bool boolForKey(const QString &key) const;
    qlonglong integerForKey(const QString &key) const;
    float floatForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QByteArray dataForKey(const QString &key) const;
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;

    // A value that is not a property-list value, holds text that the XML file cannot carry, or
    // alone is larger than the file may be, is refused with a diagnostic line; the key keeps its
    // value.
    void setObject(const QVariant &value, const QString &key);
    void setBool(bool value, const QString &key);
    void setInteger(qlonglong value, const QString &key);
    void setDouble(double value, const QString &key);
    void removeObjectForKey(const QString &key);

    // Starts saving pending changes at once and returns without waiting for the disk; the
    // outcome is taken back from the event loop as for the saves that come by themselves (a
    // failure is a diagnostic line, refused keys go back to their saved values). For the
    // station's own writes that should reach the file soon. Without a QCoreApplication it saves
    // as synchronize() does.
    void synchronizeSoon();

    // Saves pending changes now (merged over what is on disk, under the lock file) and waits: for
    // a save already under way, then for one of everything changed since. False, with a
    // diagnostic line, when the file could not be written (the old file is then intact and the
    // changes stay pending), or when changes were refused because they would take the file past
    // the size its reader accepts: those keys go back to their saved values, the rest is saved.
    // A file that is already too large is left as it is, and changes wait until it can be read.
    // Blocks for as long as the disk takes: for quitting and for tools, not for a guest's turn.
    bool synchronize();

    QVariantMap persistentDomain() const;
    QVariantMap registeredDefaults() const;
    QString filePath() const;

    // Test seam for the standard store: binds it to filePath, drops both layers and reloads.
    static void resetStandardForTesting(const QString &filePath = QString());

    // Test seam: hook runs before the disk work of every later save, on the thread doing it (a
    // slow disk can be played by a hook that waits). Empty: none.
    void setSaveHookForTesting(std::function<void()> hook);

signals:
    // Emitted after the visible value of key may have changed (a write, a removal, a new
    // registration, or a change picked up from the file).
    void valueChanged(const QString &key);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
