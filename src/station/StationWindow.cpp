#include "station/StationWindow.h"

#include "logging/Diagnostics.h"
#include "messaging/QuilMessages.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/OnScreenKeyboard.h"
#include "station/PhotoView.h"
#include "ui_NewMainWindow.h"
#include "windows/Accessibility.h"
#include "windows/KioskLockdown.h"
#include "windows/PinPrompt.h"
#include "windows/SettingsBinder.h"
#include "windows/Sheets.h"
#include "windows/WaitingPackagesNotice.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QVBoxLayout>

StationWindow::StationWindow(QWidget *parent)
    : RENVIX_Window(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , fForm(std::make_unique<Ui::NewMainWindow>())
{
    fForm->setupUi(this);
    // The guest never switches tabs; the station selects the page.
    fForm->_myNSTabView->tabBar()->hide();
    // A hidden bar that still takes the focus would hold Tab at the last control of a page.
    fForm->_myNSTabView->tabBar()->setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_StyledBackground);
    // The style sheet's rules by role match dynamic properties that the form sets after its
    // widgets were first polished: polish them again.
    setStyleSheet(styleSheet());
    Accessibility::pressButtonsWithReturn(this);
    // Alerts, prompts and the preferences are cards inside the kiosk window, not windows.
    Sheets::hostIn(this);
    Accessibility::keepPlaceholdersLegible(this);

    fBinder = new SettingsBinder(SettingsStore::standard(), this);
    fBinder->bindTree(this);
    // No context menus and no dropped files in the guest's fields ("prefKioskLockdown").
    new KioskLockdown(this, SettingsStore::standard());

    // Return in any one-line entry of a form presses that form's submit button; in the pledge
    // it starts a new line.
    for (QWidget *entry : {static_cast<QWidget *>(fForm->ibEmailTextField),
                           static_cast<QWidget *>(fForm->ibConfirmEmailTextField),
                           static_cast<QWidget *>(fForm->ibMobileTextField),
                           static_cast<QWidget *>(fForm->ibOptInCheckBox),
                           static_cast<QWidget *>(fForm->ibOwnersNameTextField),
                           static_cast<QWidget *>(fForm->ibOwnershipTypeTextField),
                           static_cast<QWidget *>(fForm->ibOwnershipLengthTextField),
                           static_cast<QWidget *>(fForm->ibBrindleEmailTextField),
                           static_cast<QWidget *>(fForm->ibBrindleConfirmEmailTextField),
                           static_cast<QWidget *>(fForm->ibBrindleMobileTextField)})
        entry->installEventFilter(this);

    connect(&SettingsStore::standard(), &SettingsStore::valueChanged, this,
            [this](const QString &key) {
                if (key == sPrefMustConfirmEmail || key == sPrefShowOptInCheckbox)
                    updateOptionalFields();
                else if (key == sPrefStationFormKind)
                    updateFormKind();
            });
    updateOptionalFields();
    updateFormKind();
    WaitingPackagesNotice::attach(fForm->ibWaitingPackagesLabel);
    addOnScreenKeyboard();
}

void StationWindow::addOnScreenKeyboard()
{
    // The keyboard goes below the photo, where the photo leaves room on a landscape screen;
    // while it is hidden the photo has the column to itself, as without it.
    auto *column = new QWidget(fForm->formTab);
    column->setObjectName(QStringLiteral("photoColumn"));
    column->setSizePolicy(fForm->ibNSImageView->sizePolicy());
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(fForm->formTabLayout->spacing() / 2);
    delete fForm->formTabLayout->replaceWidget(fForm->ibNSImageView, column);
    columnLayout->addWidget(fForm->ibNSImageView, 1);
    fKeyboard = new OnScreenKeyboard(SettingsStore::standard(), column);
    columnLayout->addWidget(fKeyboard);
}

StationWindow::~StationWindow() = default;

QLabel *StationWindow::waitingPackagesLabel() const
{
    return fForm->ibWaitingPackagesLabel;
}

bool StationWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            QPushButton *submit = fForm->pledgeCard->isAncestorOf(static_cast<QWidget *>(watched))
                                      ? fForm->ibSubmitButtonForBrindle
                                      : fForm->ibSubmitButton;
            if (submit->isEnabled())
                submit->click();
            return true;
        }
    }
    return RENVIX_Window::eventFilter(watched, event);
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    // Only the window system's close (the window manager's close button or key) is a guest's
    // way out; the station's own closing, as at quit, goes through.
    if (event->spontaneous() && OperatorGate::pinIsSet()) {
        event->ignore();
        OperatorGate::request(this, QStringLiteral("close the station window"),
                              [window = QPointer<StationWindow>(this)] {
                                  if (window)
                                      window->close();
                              });
        return;
    }
    RENVIX_Window::closeEvent(event);
}

void StationWindow::updateOptionalFields()
{
    const SettingsStore &store = SettingsStore::standard();
    fForm->confirmRow->setVisible(store.boolForKey(sPrefMustConfirmEmail));
    fForm->pledgeConfirmRow->setVisible(store.boolForKey(sPrefMustConfirmEmail));
    fForm->ibOptInCheckBox->setVisible(store.boolForKey(sPrefShowOptInCheckbox));
}

void StationWindow::updateFormKind()
{
    const bool pledge = QuilMessages::sameWord(
        SettingsStore::standard().stringForKey(sPrefStationFormKind), kStationFormKindPledge);
    if (fForm->formCard->isHidden() == pledge && fForm->pledgeCard->isHidden() == !pledge)
        return;
    // A guest typing in the form that goes keeps typing in the one that comes.
    const bool hadFocus = isActiveWindow() && fForm->formTab->isAncestorOf(focusWidget());
    fForm->formCard->setVisible(!pledge);
    fForm->pledgeCard->setVisible(pledge);
    diag(QStringLiteral("Station form shown: %1")
             .arg(pledge ? kStationFormKindPledge : kStationFormKindEmail));
    if (hadFocus)
        firstField()->setFocus(Qt::OtherFocusReason);
}

bool StationWindow::showsPledgeForm() const
{
    return !fForm->pledgeCard->isHidden();
}

QWidget *StationWindow::firstField() const
{
    return showsPledgeForm() ? static_cast<QWidget *>(fForm->ibOwnersNameTextField)
                             : fForm->ibEmailTextField;
}

QTabWidget *StationWindow::tabView() const
{
    return fForm->_myNSTabView;
}
PhotoView *StationWindow::photoView() const
{
    return fForm->ibNSImageView;
}
QLineEdit *StationWindow::emailField() const
{
    return fForm->ibEmailTextField;
}
QLineEdit *StationWindow::confirmEmailField() const
{
    return fForm->ibConfirmEmailTextField;
}
QLineEdit *StationWindow::mobileField() const
{
    return fForm->ibMobileTextField;
}
QCheckBox *StationWindow::optInCheckBox() const
{
    return fForm->ibOptInCheckBox;
}
QPushButton *StationWindow::submitButton() const
{
    return fForm->ibSubmitButton;
}
QPushButton *StationWindow::continueWithoutEmailButton() const
{
    return fForm->ibContinueWithoutEmailButton;
}
QPushButton *StationWindow::dontPrintButton() const
{
    return fForm->ibDontPrintButton;
}
QPushButton *StationWindow::cancelButton() const
{
    return fForm->ibCancelButton;
}
QPushButton *StationWindow::clearEmailButton() const
{
    return fForm->ibClearEmailButton;
}
QPushButton *StationWindow::clearConfirmEmailButton() const
{
    return fForm->ibClearConfirmEmailButton;
}
QPushButton *StationWindow::revealForWebFolderButton() const
{
    return fForm->ibRevealForWebFolderButton;
}
OnScreenKeyboard *StationWindow::onScreenKeyboard() const
{
    return fKeyboard;
}
QPushButton *StationWindow::changeForWebFolderButton() const
{
    return fForm->ibChangeForWebFolderButton;
}
QLineEdit *StationWindow::ownersNameField() const
{
    return fForm->ibOwnersNameTextField;
}
QLineEdit *StationWindow::ownershipTypeField() const
{
    return fForm->ibOwnershipTypeTextField;
}
QLineEdit *StationWindow::ownershipLengthField() const
{
    return fForm->ibOwnershipLengthTextField;
}
QPlainTextEdit *StationWindow::ownersPledgeField() const
{
    return fForm->ibOwnersPledgeTextField;
}
QLineEdit *StationWindow::brindleEmailField() const
{
    return fForm->ibBrindleEmailTextField;
}
QLineEdit *StationWindow::brindleConfirmEmailField() const
{
    return fForm->ibBrindleConfirmEmailTextField;
}
QLineEdit *StationWindow::brindleMobileField() const
{
    return fForm->ibBrindleMobileTextField;
}
QPushButton *StationWindow::submitButtonForBrindle() const
{
    return fForm->ibSubmitButtonForBrindle;
}
QPushButton *StationWindow::loadPreviousBrindleInfoButton() const
{
    return fForm->ibLoadPreviousBrindleInfoButton;
}
QPushButton *StationWindow::clearCurrentBrindleInfoButton() const
{
    return fForm->ibClearCurrentBrindleInfoButton;
}
QPushButton *StationWindow::resetBrindleTextButton() const
{
    return fForm->ibResetBrindleTextButton;
}
QPushButton *StationWindow::resetBrindleTextButton2() const
{
    return fForm->ibResetBrindleTextButton2;
}
