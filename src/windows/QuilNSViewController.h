#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QWidget>

// The controller of a view in a modal dialog: its buttons end the dialog with their tag.
class QuilNSViewController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    QPointer<QWidget> ibButtonsView;
    QPointer<QLabel> ibNSImageView;

public slots:
    // Ends the application's current modal dialog (QDialog::done) with the sender's integer tag,
    // its dynamic property "tag" (0 when it has none), as the result code. Without a modal
    // QDialog it ends the dialog that holds the sender, or else the one that holds
    // ibButtonsView; with none of them it only writes a diagnostic line. A tag of -500 is logged
    // first.
    void closeWindow(QObject *sender);
};
