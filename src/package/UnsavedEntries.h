#pragma once

#include <QObject>
#include <QString>

// How many entries the station could keep nowhere (no package written, no waiting copy: the
// for-web-upload folder and the station's state folder both failing) and so holds in its memory
// until a retry writes or keeps them. One count for the process, on the main thread, so every
// notice an operator reads (the missing-folder page, the preferences) shows the same.
class UnsavedEntries : public QObject
{
    Q_OBJECT

public:
    static UnsavedEntries &instance();

    int count() const { return fCount; }
    void setCount(int count);

    // "1 entry could not be saved and is held in memory only (quitting loses it)", and the same
    // for several.
    static QString text(int count);

signals:
    void countChanged(int count);

private:
    UnsavedEntries() = default;

    int fCount = 0;
};
