#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// The station's alias record: enough about a file or folder to find it again after it was moved
// or renamed on its file system. It is this system's stand-in for an Alias Manager record.
//
// The bytes, little-endian, nothing allowed after the last field:
//   "QALS"                    magic
//   u16 version               1
//   u16 flags                 bit 0: a folder; bit 1: the birth time is known; other bits zero
//   u64 device, u64 inode     identity of the item on its file system
//   s64 seconds, u32 nanos    birth time (zero when unknown), so a reused inode is not mistaken
//                             for the item
//   u32 n, n bytes            the absolute path, UTF-8
//   u32 n, n bytes            the mount point of the item's file system, UTF-8
struct AliasRecord
{
    static constexpr quint16 kVersion = 1;
    // Longer paths than the kernel accepts are refused on both sides.
    static constexpr quint32 kMaxPathBytes = 4096;

    quint64 device = 0;
    quint64 inode = 0;
    bool isFolder = false;
    bool hasBirthTime = false;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;
    QString path;
    QString mountPoint;

    // The record of the item at path (symbolic links followed); none when nothing is there.
    static std::optional<AliasRecord> fromPath(const QString &path);
    // None for anything that is not a complete version-1 record.
    static std::optional<AliasRecord> decode(const QByteArray &bytes);
    QByteArray encode() const;

    bool operator==(const AliasRecord &) const = default;
};

// How much one resolution may search before it gives up on finding the item by its identity.
struct AliasSearchLimits
{
    qint64 maxEntries = 200000;
    std::chrono::milliseconds maxTime{2000};
};

struct AliasResolution
{
    QString path;
    // The record of the item where it was found; changed is true when it differs from the one
    // resolved (the item moved, was renamed, or another item now stands at the old path).
    AliasRecord updated;
    bool changed = false;
};

// Finds the item: at the old path when it still holds the same item, else by its identity in a
// breadth-first search of its file system (from the nearest surviving ancestor of the old path,
// widening one ancestor at a time up to the mount point; symbolic links are never followed and
// other file systems never entered), else whatever now stands at the old path. None when nothing
// is found.
std::optional<AliasResolution> resolveAliasRecord(const AliasRecord &record,
                                                  const AliasSearchLimits &limits = {});
