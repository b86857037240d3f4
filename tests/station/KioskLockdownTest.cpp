// The guest's fields in a locked kiosk: no context menu and no drops while "prefKioskLockdown" is
// on, Qt's usual behaviour while it is off.

#include "StationFixture.h"

#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/StationWindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>

namespace {

class KioskLockdownTest : public StationFixture
{
protected:
    struct Field
    {
        const char *name;
        QWidget *target;
        std::function<QString()> text;
    };
    std::vector<Field> fields()
    {
        StationWindow &w = window();
        const auto lineText = [](QLineEdit *edit) { return [edit] { return edit->text(); }; };
        return {
            {"e-mail", w.emailField(), lineText(w.emailField())},
            {"mobile", w.mobileField(), lineText(w.mobileField())},
            {"owner's name", w.ownersNameField(), lineText(w.ownersNameField())},
            {"pledge", w.ownersPledgeField()->viewport(),
             [edit = w.ownersPledgeField()] { return edit->toPlainText(); }},
        };
    }

    // The context menu a right click on target opens, or null.
    static QMenu *contextMenuOf(QWidget *target)
    {
        QMenu *seen = nullptr;
        // Whether the menu is opened modally or not, it is the popup on show at the next turn.
        QTimer::singleShot(0, target, [&seen] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                seen = menu;
                menu->close();
            }
        });
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(4, 4),
                                target->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(target, &click);
        QCoreApplication::processEvents();
        return seen;
    }

    // Drags a file from a file manager onto target and drops it; true when the drag was taken.
    static bool dropFile(QWidget *target)
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/etc/passwd"))});
        mime.setText(QStringLiteral("/etc/passwd"));
        QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return enter.isAccepted();
    }
};

} // namespace

TEST_F(KioskLockdownTest, TheFieldsRefuseContextMenusAndDroppedFilesOnlyWhileLockedDown)
{
    EXPECT_TRUE(store().boolForKey(sPrefKioskLockdown)) << "on by default";
    launch();
    window().show();
    for (const bool locked : {true, false}) {
        store().setBool(locked, sPrefKioskLockdown);
        for (const Field &field : fields()) {
            SCOPED_TRACE(std::string(field.name) + (locked ? " locked" : " open"));
            field.target->setEnabled(true);
            field.target->window()->activateWindow();
            EXPECT_EQ(field.target->acceptDrops(), !locked);
            EXPECT_EQ(contextMenuOf(field.target) != nullptr, !locked);

            const QString before = field.text();
            EXPECT_EQ(dropFile(field.target), !locked);
            if (locked) {
                EXPECT_EQ(field.text(), before);
            } else {
                EXPECT_TRUE(field.text().contains(QStringLiteral("/etc/passwd")))
                    << field.text().toStdString();
            }
        }
    }
}
