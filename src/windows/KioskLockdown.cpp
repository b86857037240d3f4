/*
 * Switches the context menus and drops of the text fields under a root widget off and on with one
 * stored setting. The constructor collects the fields once, so they must exist by then, and
 * records each field's own policy and drop acceptance before the first apply() changes them. Later
 * changes of the setting run apply() again, and fOn also decides what the event filter swallows.
 */
#include "windows/KioskLockdown.h"

#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

KioskLockdown::KioskLockdown(QWidget *root, SettingsStore &store)
    : QObject(root)
    , fStore(store)
{
    QList<QWidget *> targets;
    for (QLineEdit *edit : root->findChildren<QLineEdit *>())
        targets.append(edit);
    // A text edit takes its mouse and drops in its viewport.
    for (QPlainTextEdit *edit : root->findChildren<QPlainTextEdit *>())
        targets << edit << edit->viewport();
    for (QTextEdit *edit : root->findChildren<QTextEdit *>())
        targets << edit << edit->viewport();
    for (QWidget *target : std::as_const(targets)) {
        fOriginals.insert(target, {target->contextMenuPolicy(), target->acceptDrops()});
        fTargets.append(target);
        target->installEventFilter(this);
    }
    connect(&store, &SettingsStore::valueChanged, this, [this](const QString &key) {
        if (key == sPrefKioskLockdown)
            apply();
    });
    apply();
}

void KioskLockdown::apply()
{
    fOn = fStore.boolForKey(sPrefKioskLockdown);
    for (const QPointer<QWidget> &target : std::as_const(fTargets)) {
        // fOriginals keeps its raw key after a field is destroyed, so the cleared QPointer is what
        // tells that the field is gone.
        if (!target)
            continue;
        const Original original = fOriginals.value(target.data());
        target->setContextMenuPolicy(fOn ? Qt::NoContextMenu : original.policy);
        target->setAcceptDrops(fOn ? false : original.acceptDrops);
    }
}

bool KioskLockdown::eventFilter(QObject *watched, QEvent *event)
{
    if (fOn) {
        switch (event->type()) {
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            // Returning true keeps the event from the field's own handler.
            event->ignore();
            return true;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
