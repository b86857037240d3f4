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
    // Ends the application's current modal dialog (the active modal widget when it is a QDialog,
    // otherwise the modal dialog it holds) with the sender's integer tag, its dynamic property
    // "tag" (0 when it has none), as the result code. A tag of -500 is logged first. With no modal
    // dialog it only writes a diagnostic line.
    void closeWindow(QObject *sender);
};
