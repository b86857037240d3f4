#include "windows/QuilNSViewController.h"

#include "logging/Diagnostics.h"

#include <QApplication>
#include <QDialog>

namespace {

QDialog *currentModalDialog()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return nullptr;
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        return dialog;
    const QList<QDialog *> held = modal->findChildren<QDialog *>();
    for (QDialog *dialog : held)
        if (dialog->isVisible() && dialog->isModal())
            return dialog;
    return nullptr;
}

} // namespace

void QuilNSViewController::closeWindow(QObject *sender)
{
    const int tag = sender ? sender->property("tag").toInt() : 0;
    if (tag == -500)
        diag(QStringLiteral("closeWindow: ending the modal dialog with tag -500"));
    QDialog *dialog = currentModalDialog();
    if (!dialog) {
        diag(QStringLiteral("closeWindow: no modal dialog to end (tag %1)").arg(tag));
        return;
    }
    dialog->done(tag);
}
