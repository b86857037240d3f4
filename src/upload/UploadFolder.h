#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// The for-web-upload folder as an uploader sees it. Stations write each package whole (by
// rename) into a day folder "yyyy-MM-dd"; beside the day folders the uploaders keep
//   InFlight/NAME/yyyy-MM-dd/   the packages uploader NAME has claimed and is sending,
//   Sent/yyyy-MM-dd/            the packages the server has answered "ok" for,
//   Failed/yyyy-MM-dd/          the packages that cannot be sent, each with a side file
//                               "PACKAGE.txt" saying why.
// A package is claimed by one rename from its day folder into the uploader's in-flight folder;
// of several uploaders watching one folder (one per machine) only one rename succeeds, so no two
// send the same package. Every move keeps the package's day and never replaces a file: a name
// already taken at the target gets the next free "NAME n.jpg". Nothing here deletes a package.
//
// Hidden names (temporaries of a write under way, claim files) and files that are no JPEG by
// their name are never touched.
class UploadFolder
{
public:
    // One package: its day folder's name and its file name, and where it is now.
    struct Package
    {
        QString day;
        QString name;
        QString path;
        QDateTime modified;

        // "yyyy-MM-dd/NAME": how the ledger and the diagnostics name it.
        QString key() const { return day + QLatin1Char('/') + name; }
    };

    UploadFolder(QString root, QString uploaderName);

    QString root() const { return fRoot; }
    QString uploaderName() const { return fName; }
    QString inFlightFolder() const;
    QString sentFolder() const;
    QString failedFolder() const;

    // Creates the folder and this uploader's in-flight folder; false with a diagnostic line when
    // it cannot.
    bool prepare() const;

    static bool isDayFolderName(const QString &name);
    static bool isPackageName(const QString &name);

    // The packages waiting in the day folders, oldest first (by day, then time, then name).
    QList<Package> waiting() const;
    // The packages in this uploader's in-flight folder, oldest first: those it claimed and has
    // not finished (a retry pending, or left by a kill).
    QList<Package> claimed() const;
    // The packages in the in-flight folders of every uploader.
    QList<Package> inFlightOfAll() const;
    // The packages in Failed/.
    QList<Package> failed() const;

    // Claims a waiting package: none when another uploader got it first (or it went away).
    std::optional<Package> claim(const Package &package) const;
    // Moves a claimed package to Sent/DAY/; false with a diagnostic line when it cannot.
    bool moveToSent(const Package &package) const;
    // Moves a claimed package to Failed/DAY/ and writes the side file with reason beside it.
    bool moveToFailed(const Package &package, const QString &reason) const;

    // Tells the other uploaders that this one still lives: the in-flight folder's mark file is
    // touched. Call it more often than the claim time-out.
    void beat() const;
    // The claims of uploaders whose mark is older than timeout (they died or were switched off)
    // are taken back into the day folders, so that some uploader sends them; gives how many.
    int takeBackStaleClaims(std::chrono::milliseconds timeout) const;

private:
    QList<Package> packagesUnder(const QString &folder) const;
    // Moves from into folder/day/ under its name or the next free one; the new path, or empty.
    QString moveInto(const Package &package, const QString &folder, bool quietWhenGone) const;

    QString fRoot;
    QString fName;
};
