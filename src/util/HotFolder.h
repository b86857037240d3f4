#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// A hot folder: a folder that a camera's tethering program (or anything else) writes photos into,
// each of them handed over once, in the order the photos became complete.
//
// A photo is a file named "*.jpg" or "*.jpeg" (any case) whose name does not begin with ".";
// nothing else in the folder is looked at (dot files, partial names such as "a.jpg.part" or
// "a.jpg~", other kinds of file, folders). It is complete once its writer has closed it after
// writing, or once it was renamed into the folder, and it then holds a whole JPEG (see
// isCompleteJpeg). A photo closed or renamed in without that waits: each later close of it looks
// again, and one still not whole after the give-up time is given up with a diagnostic line, until
// it is written again. A photo that waits holds up none of the others.
//
// What was handed over is kept in a state file (JSON, rewritten whole and atomically at each
// change) by name, size, inode and a digest of its bytes, with the identifier it went out with: a
// restart hands over only what came since, the photos found at start first, oldest first; a
// photo renamed inside the folder stays handed over. A photo is recorded before its hand-off goes
// out, so none is handed over twice; a kill in the moment between the two loses that one hand-off
// (the photo stays in the folder). Records of files no longer in the folder are dropped at start.
// The first start on a folder (no state file yet) takes the photos already there as old ones:
// only photos that come after it are handed over.
class HotFolder : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString folder;
        // Empty: stateFilePathFor(folder).
        QString statePath;
        std::chrono::milliseconds giveUpAfter{std::chrono::seconds(30)};
        // The identifier of the number-th photo handed over from this folder (1, 2, ...; the
        // count is kept in the state file).
        std::function<QString(qint64 number)> makeId;
        // Sends the hand-off of the photo at path (absolute); false when it could not go out, so
        // it is tried again a little later.
        std::function<bool(const QString &path, const QString &id)> handOver;
    };

    explicit HotFolder(Options options, QObject *parent = nullptr);
    ~HotFolder() override;
    HotFolder(const HotFolder &) = delete;
    HotFolder &operator=(const HotFolder &) = delete;

    // Reads the state file, starts watching and takes in the photos already there. False, with
    // the reason in *error, when the folder is not a folder or cannot be watched, or the state
    // file cannot be read (it is never overwritten then: what it says was handed over would be
    // handed over again).
    bool start(QString *error);
    // While paused (no one to hand over to), complete photos wait in their order.
    void setPaused(bool paused);
    // The complete photos waiting for their hand-off.
    qsizetype waiting() const { return fQueue.size(); }
    QString folder() const { return fFolder; }
    QString statePath() const { return fStatePath; }

    // $XDG_STATE_HOME/quil-rizudezivi/hotfolder/<name of the folder>-<hash of its path>.json
    static QString stateFilePathFor(const QString &folder);
    static bool isPhotoName(const QString &name);
    // A whole JPEG: SOI, then segments each as long as it says, through the scans, to the EOI
    // marker; a picture stored right after it (as multi-picture files do) must be whole the same
    // way, and the file's last two bytes are an EOI marker. An EOI inside a segment (the EXIF
    // thumbnail's) does not count.
    static bool isCompleteJpeg(const QByteArray &bytes);

signals:
    void handedOver(const QString &path, const QString &id);
    void gaveUp(const QString &path);
    // The folder was removed or moved away: nothing more arrives.
    void folderLost();

private:
    // A file as far as telling photos apart goes: its size, its inode and, once it was read, a
    // digest of its bytes. Its times do not count: a tethering program that sets the capture time
    // after the download leaves the same photo.
    struct Identity
    {
        qint64 size = 0;
        quint64 inode = 0;
        // Empty when the file was only looked at, not read.
        QByteArray digest;
        // Not part of the identity: for the order of the photos found at start, and to see a
        // file written to while it was read.
        qint64 modifiedNs = 0;
        // Same size and inode, and the same bytes where both were read.
        bool matches(const Identity &other) const
        {
            return size == other.size && inode == other.inode &&
                   (digest.isEmpty() || other.digest.isEmpty() || digest == other.digest);
        }
    };
    struct Record
    {
        Identity identity;
        QString id;
        QString at;
    };
    struct Arrival
    {
        QString name;
        Identity identity;
    };

    std::optional<Identity> identityOf(const QString &name) const;
    bool loadState(QString *error);
    bool saveState();
    void scanFolder();
    // Scan: a photo found in the folder at start (one already known by its size and inode is
    // not read again); Event: one its writer closed, or moved in; Last: the last look at one
    // that waited for its end, which gives it up when it is still not whole.
    enum class Look { Scan, Event, Last };
    void consider(const QString &name, Look look);
    // Whether the photo was handed over, given up or there at the first start.
    bool isKnown(const QString &name, const Identity &identity) const;
    void readEvents();
    void checkWaitingForEnd();
    void armGiveUpTimer();
    void pump();

    Options fOptions;
    QString fFolder;
    QString fStatePath;
    int fInotifyFd = -1;
    QSocketNotifier *fNotifier = nullptr;
    QTimer *fGiveUpTimer = nullptr;
    QTimer *fRetryTimer = nullptr;
    bool fPaused = false;
    qint64 fNextNumber = 1;
    QHash<QString, Record> fHandedOver;
    QHash<QString, Identity> fGivenUp;
    QHash<QString, Identity> fThereAtFirstStart;
    // Whether the state file was there at start: without it this is the folder's first start.
    bool fStateFound = false;
    QList<Arrival> fQueue;
    // Photos closed without a whole JPEG in them, and when they are given up.
    QHash<QString, std::chrono::steady_clock::time_point> fWaitingForEnd;
};
