#pragma once

#include "windows/RENVIX_Window.h"

#include <memory>

class PhotoView;
class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class SettingsBinder;

namespace Ui {
class NewMainWindow;
}

// The station's kiosk window, loaded from the interface description "NewMainWindow": a frameless
// window above normal windows with the e-mail form (tab 0) and the missing-folder page (tab 1).
// Every entry control edits the settings value named by its "settingsKey" property.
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The confirmation field shows only while a confirmation is asked for, the opt-in box only
    // while the choice is offered.
    void updateOptionalFields();

    std::unique_ptr<Ui::NewMainWindow> fForm;
    SettingsBinder *fBinder = nullptr;
};
