#include "windows/QuilNSViewController.h"

#include "logging/Diagnostics.h"
#include "windows/Sheets.h"

#include <QApplication>
#include <QDialog>

namespace {

QDialog *dialogOf(QObject *object)
{
    // A sheet is not a window: the dialog is the nearest one that holds the widget.
    return Sheets::dialogOf(qobject_cast<QWidget *>(object));
}

} // namespace

void QuilNSViewController::closeWindow(QObject *sender)
{
    const int tag = sender ? sender->property("tag").toInt() : 0;
    if (tag == -500)
        diagDebug(QStringLiteral("closeWindow: ending the modal dialog with tag -500"));
    // The modal dialog on top; failing that, the dialog holding the pressed control or the view.
    QDialog *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (!dialog)
        dialog = dialogOf(sender);
    if (!dialog)
        dialog = dialogOf(ibButtonsView);
    if (!dialog) {
        diagWarning(QStringLiteral("closeWindow: no dialog to end (tag %1)").arg(tag));
        return;
    }
    dialog->done(tag);
}
