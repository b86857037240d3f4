#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;
class SettingsStore;

// Keeps a guest inside the kiosk window: while "prefKioskLockdown" is on, the text fields under
// root (line edits and plain or rich text edits) show no context menu and refuse every drop,
// files dragged in from a file manager included; while it is off they behave as Qt's fields do.
// Follows the setting while the window lives.
class KioskLockdown : public QObject
{
    Q_OBJECT

public:
    KioskLockdown(QWidget *root, SettingsStore &store);

    bool isOn() const { return fOn; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Original
    {
        Qt::ContextMenuPolicy policy;
        bool acceptDrops;
    };
    void apply();

    SettingsStore &fStore;
    QHash<QWidget *, Original> fOriginals;
    QList<QPointer<QWidget>> fTargets;
    bool fOn = false;
};
