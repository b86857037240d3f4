#include "station/StationWindow.h"

#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/PhotoView.h"
#include "ui_NewMainWindow.h"
#include "windows/SettingsBinder.h"

#include <QKeyEvent>
#include <QTabBar>

StationWindow::StationWindow(QWidget *parent)
    : RENVIX_Window(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , fForm(std::make_unique<Ui::NewMainWindow>())
{
    fForm->setupUi(this);
    // The guest never switches tabs; the station selects the page.
    fForm->_myNSTabView->tabBar()->hide();
    setAttribute(Qt::WA_StyledBackground);
    // The style sheet's rules by role match dynamic properties that the form sets after its
    // widgets were first polished: polish them again.
    setStyleSheet(styleSheet());

    fBinder = new SettingsBinder(SettingsStore::standard(), this);
    fBinder->bindTree(this);

    // Return in any entry of the form presses the submit button.
    for (QWidget *entry : {static_cast<QWidget *>(fForm->ibEmailTextField),
                           static_cast<QWidget *>(fForm->ibConfirmEmailTextField),
                           static_cast<QWidget *>(fForm->ibMobileTextField),
                           static_cast<QWidget *>(fForm->ibOptInCheckBox)})
        entry->installEventFilter(this);

    connect(&SettingsStore::standard(), &SettingsStore::valueChanged, this,
            [this](const QString &key) {
                if (key == sPrefMustConfirmEmail || key == sPrefShowOptInCheckbox)
                    updateOptionalFields();
            });
    updateOptionalFields();
}

StationWindow::~StationWindow() = default;

bool StationWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (fForm->ibSubmitButton->isEnabled())
                fForm->ibSubmitButton->click();
            return true;
        }
    }
    return RENVIX_Window::eventFilter(watched, event);
}

void StationWindow::updateOptionalFields()
{
    const SettingsStore &store = SettingsStore::standard();
    fForm->confirmRow->setVisible(store.boolForKey(sPrefMustConfirmEmail));
    fForm->ibOptInCheckBox->setVisible(store.boolForKey(sPrefShowOptInCheckbox));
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
QPushButton *StationWindow::changeForWebFolderButton() const
{
    return fForm->ibChangeForWebFolderButton;
}
