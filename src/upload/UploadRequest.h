#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <utility>

// One request to the upload server, as the client builds it and the transport sends it.
struct UploadRequest
{
    static constexpr std::chrono::milliseconds kTimeout{60'000};

    QString url;
    QByteArray method;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout = kTimeout;

    QByteArray header(const QByteArray &name) const;
};
