#pragma once

#include "messaging/DistributedNotificationCenter.h"

// A centre that reaches only the observers of its own process, with the delivery rules of the
// session-bus centre: queued to the event loop, values in the form receivers see them (dates as
// text, integers as qlonglong), the same limits. Unit tests install it as the process's centre.
class InProcessNotificationCenter : public DistributedNotificationCenter
{
    Q_OBJECT

public:
    explicit InProcessNotificationCenter(QObject *parent = nullptr);
    ~InProcessNotificationCenter() override;

    bool post(const QString &name, const QVariantMap &userInfo = {}) override;

    // Every notification posted so far, in order, as receivers see it (observed or not).
    struct Posted
    {
        QString name;
        QVariantMap userInfo;
    };
    const QList<Posted> &posted() const { return fPosted; }
    void clearPosted() { fPosted.clear(); }

private:
    QList<Posted> fPosted;
};
