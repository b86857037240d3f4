#pragma once

#include "windows/RENVIX_Window.h"

#include <memory>

class OnScreenKeyboard;
class PhotoView;
class QAbstractButton;
class QCloseEvent;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class SettingsBinder;

namespace Ui {
class NewMainWindow;
}

// The station's kiosk window, loaded from the interface description "NewMainWindow": a frameless
// window above normal windows with the guest's form (tab 0) and the missing-folder page (tab 1).
// Tab 0 holds the e-mail form or, when "prefStationFormKind" is "pledge", the pledge form; it
// follows the setting while the station runs. Every entry control edits the settings value named
// by its "settingsKey" property.
class StationWindow : public RENVIX_Window
{
    Q_OBJECT

public:
    explicit StationWindow(QWidget *parent = nullptr);
    ~StationWindow() override;

    QTabWidget *tabView() const;
    PhotoView *photoView() const;
    QLineEdit *emailField() const;
    QLineEdit *confirmEmailField() const;
    QLineEdit *mobileField() const;
    QCheckBox *optInCheckBox() const;
    QPushButton *submitButton() const;
    QPushButton *continueWithoutEmailButton() const;
    QPushButton *dontPrintButton() const;
    QPushButton *cancelButton() const;
    QPushButton *clearEmailButton() const;
    QPushButton *clearConfirmEmailButton() const;
    QPushButton *revealForWebFolderButton() const;
    QPushButton *changeForWebFolderButton() const;
    // The keyboard for touch screens below the photo (hidden unless "prefOnScreenKeyboard"
    // asks for it).
    OnScreenKeyboard *onScreenKeyboard() const;
    // On the missing-folder page: how many packages wait to be written.
    QLabel *waitingPackagesLabel() const;

    // The pledge form.
    bool showsPledgeForm() const;
    QLineEdit *ownersNameField() const;
    QLineEdit *ownershipTypeField() const;
    QLineEdit *ownershipLengthField() const;
    QPlainTextEdit *ownersPledgeField() const;
    QLineEdit *brindleEmailField() const;
    QLineEdit *brindleConfirmEmailField() const;
    QLineEdit *brindleMobileField() const;
    QPushButton *submitButtonForBrindle() const;
    QPushButton *loadPreviousBrindleInfoButton() const;
    QPushButton *clearCurrentBrindleInfoButton() const;
    QPushButton *resetBrindleTextButton() const;
    QPushButton *resetBrindleTextButton2() const;

    // The first field of the form on show: where a guest starts typing.
    QWidget *firstField() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The window manager's close asks for the operator PIN first when one is set.
    void closeEvent(QCloseEvent *event) override;

private:
    // The confirmation field shows only while a confirmation is asked for, the opt-in box only
    // while the choice is offered.
    void updateOptionalFields();
    // Shows the form that "prefStationFormKind" names.
    void updateFormKind();
    void addOnScreenKeyboard();

    std::unique_ptr<Ui::NewMainWindow> fForm;
    SettingsBinder *fBinder = nullptr;
    OnScreenKeyboard *fKeyboard = nullptr;
};
