#include "windows/PreferencesWindowController.h"

#include "folders/FolderSettings.h"
#include "logging/Diagnostics.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "ui_PreferencesWindowController.h"
#include "util/QuilExtras.h"
#include "windows/Accessibility.h"
#include "windows/KioskPreferencesPage.h"
#include "windows/SettingsBinder.h"
#include "windows/Sheets.h"
#include "windows/WaitingPackagesNotice.h"

#include <QDialog>
#include <QLayout>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>

PreferencesWindowController::PreferencesWindowController(FolderPathRequest requestFolderPath,
                                                         Relaunch relaunch, QObject *parent)
    : QObject(parent)
    , fForm(std::make_unique<Ui::PreferencesWindowController>())
    , fRequestFolderPath(std::move(requestFolderPath))
    , fRelaunch(std::move(relaunch))
{
    auto *window = new QDialog;
    fForm->setupUi(window);
    fWindow = window;
    // What the operator is asked while the preferences are open comes over them.
    Sheets::letSheetsOver(window);
    _myNSTabView = fForm->_myNSTabView;
    auto *kioskPage = new KioskPreferencesPage(SettingsStore::standard());
    _myNSTabView->addTab(kioskPage, QStringLiteral("Kiosk"));
    // Every page's tab in sight: the window grows to fit the six of them rather than hide the
    // last behind scroll arrows.
    _myNSTabView->setUsesScrollButtons(false);
    // Should a style bring the arrows back, they say what they do and stay out of the Tab order
    // (the keyboard moves between the tabs with the arrow keys).
    for (QToolButton *arrow : _myNSTabView->tabBar()->findChildren<QToolButton *>()) {
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->setAccessibleDescription(
            arrow->objectName() == QLatin1String("ScrollLeftButton")
                ? QStringLiteral("Shows the pages' tabs further left")
                : QStringLiteral("Shows the pages' tabs further right"));
    }
    // The window's own buttons stay last in the tab order, after the page's controls.
    QWidget::setTabOrder(kioskPage->lastControl(), fForm->relaunchButton);
    QWidget::setTabOrder(fForm->relaunchButton, fForm->closeButton);

    fBinder = new SettingsBinder(SettingsStore::standard(), window);
    fBinder->bindTree(window);
    Accessibility::pressButtonsWithReturn(window);
    Accessibility::keepPlaceholdersLegible(window);
    WaitingPackagesNotice::attach(fForm->waitingPackagesLabel, QString(),
                                  fForm->failedPackagesLabel);

    const auto wire = [this](QPushButton *button,
                             void (PreferencesWindowController::*action)(QObject *)) {
        connect(button, &QPushButton::clicked, this,
                [this, button, action] { (this->*action)(button); });
    };
    wire(fForm->closeButton, &PreferencesWindowController::closeWindow);
    wire(fForm->revealForWebFolderButton, &PreferencesWindowController::revealForWebFolder);
    wire(fForm->changeForWebFolderButton,
         &PreferencesWindowController::ibClickedOnChangeForWebFolder);
    wire(fForm->syncFromUploaderButton, &PreferencesWindowController::getUploaderSourceFolderPath);
    wire(fForm->relaunchButton, &PreferencesWindowController::relaunchApp);
    // Only a station that can restart offers it.
    fForm->relaunchButton->setVisible(bool(fRelaunch));
}

PreferencesWindowController::~PreferencesWindowController()
{
    delete fWindow.data();
}

void PreferencesWindowController::closeWindow(QObject *sender)
{
    diag(QStringLiteral("Inside PreferencesWindowController => closeWindow:"));
    auto *control = qobject_cast<QWidget *>(sender);
    if (QDialog *sheet = Sheets::dialogOf(control))
        sheet->done(kCloseReturnCode);
}

void PreferencesWindowController::revealForWebFolder(QObject *)
{
    diag(QStringLiteral("Inside PreferencesWindowController => revealForWebFolder:"));
    QuilExtras::revealItemInFinder(SettingsStore::standard().stringForKey(sPrefForWebUploadFolder));
}

void PreferencesWindowController::ibClickedOnChangeForWebFolder(QObject *sender)
{
    diag(QStringLiteral("Inside PreferencesWindowController => ibClickedOnChangeForWebFolder:"));
    auto *control = qobject_cast<QWidget *>(sender);
    // The chooser is a sheet on this window, whoever asked.
    QWidget *host = control && control->window() == fWindow ? control : fWindow.data();
    const QVariantMap parameters = FolderChooser::forWebUploadFolderPanelParameters(this, host);
    FolderChooser::setWindowLevel(fWindow, FolderChooser::WindowLevel::Normal);
    doNSOpenPanelWithParameters(parameters);
}

void PreferencesWindowController::openPanelDidEnd(QFileDialog *panel, int returnCode,
                                                  const QVariant &contextInfo)
{
    doOpenPanelDidEnd(panel, returnCode, contextInfo, fWindow.data());
}

void PreferencesWindowController::getUploaderSourceFolderPath(QObject *sender)
{
    diag(QStringLiteral("Inside PreferencesWindowController => getUploaderSourceFolderPath:"));
    if (fRequestFolderPath)
        fRequestFolderPath(sender);
    else
        diag(QStringLiteral("getUploaderSourceFolderPath: no way to reach the uploader"));
}

void PreferencesWindowController::relaunchApp(QObject *sender)
{
    diag(QStringLiteral("Inside PreferencesWindowController => relaunchApp:"));
    if (fRelaunch)
        fRelaunch(sender);
}

QPoint PreferencesWindowController::tabViewOriginInFrame(const QSize &windowFrame,
                                                         const QSize &tabView)
{
    return {(windowFrame.width() - tabView.width()) / 2, kTabViewTopInFrame};
}

void PreferencesWindowController::adjustSelfToWindow()
{
    QWidget *window = fWindow;
    if (!window || !_myNSTabView)
        return;
    const QRect frame = window->frameGeometry();
    const QSize tab = _myNSTabView->size();
    // From the frame's corner to the window's own: the title bar and the left border.
    const QPoint inset = window->geometry().topLeft() - frame.topLeft();
    const QPoint inFrame = tabViewOriginInFrame(frame.size(), tab);
    // A title bar taller than the gap cannot push the tab view out of the window.
    const QPoint origin(std::max(0, inFrame.x() - inset.x()), std::max(0, inFrame.y() - inset.y()));
    _myNSTabView->move(origin);
    // The layout keeps the tab view there when it next places the window's contents. The style
    // may draw the tab view a little outside the place the layout gives it: that is made up.
    if (QLayout *layout = window->layout()) {
        const QMargins margins = layout->contentsMargins();
        const int right = std::max(0, window->width() - origin.x() - tab.width());
        layout->setContentsMargins(origin.x(), origin.y(), right, margins.bottom());
        layout->activate();
        const QPoint off = _myNSTabView->pos() - origin;
        if (!off.isNull()) {
            layout->setContentsMargins(std::max(0, origin.x() - off.x()),
                                       std::max(0, origin.y() - off.y()),
                                       std::max(0, right + off.x()), margins.bottom());
            layout->activate();
        }
    }
}
