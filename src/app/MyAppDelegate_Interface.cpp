// The main interface of the station: its menu, the preferences sheet and the start-up mode panel.

#include "app/MyAppDelegate.h"

#include "logging/Diagnostics.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/NorvaleWindowController.h"
#include "station/PhoneNumbers.h"
#include "station/StationWindow.h"
#include "ui_MainMenu.h"
#include "ui_SelectStartupWindow.h"
#include "windows/PinPrompt.h"
#include "windows/PreferencesWindowController.h"
#include "windows/Sheets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QMainWindow>

void MyAppDelegate::loadMainInterface()
{
    fMainMenu = std::make_unique<QMainWindow>();
    Ui::MainMenu menu;
    menu.setupUi(fMainMenu.get());
    fMainMenu->addActions({menu.actionPreferences, menu.actionQuit});
    connect(menu.actionPreferences, &QAction::triggered, this,
            [this, action = menu.actionPreferences] { ibOpenPreferences(action); });
    connect(menu.actionQuit, &QAction::triggered, this, [this] { requestQuit(); });

    // The panel belongs to the main interface; nothing of the station opens it.
    auto *panel = new QDialog(fMainMenu.get());
    Ui::SelectStartupWindow form;
    form.setupUi(panel);
    _selectStartupWindow = panel;
    _selectionMatrix = form._selectionMatrix;
    for (QAbstractButton *button : _selectionMatrix->buttons())
        _selectionMatrix->setId(button, button->property("tag").toInt());
    if (QAbstractButton *current = _selectionMatrix->button(
            static_cast<int>(SettingsStore::standard().integerForKey(sPrefStartupMode))))
        current->setChecked(true);
    connect(_selectionMatrix, &QButtonGroup::idClicked, this,
            [this](int) { selectStartupModeButtonHit(_selectionMatrix); });
    connect(form.startupCloseButton, &QAbstractButton::clicked, this,
            [this, button = form.startupCloseButton] { closeSheet(button); });
}

void MyAppDelegate::requestQuit()
{
    QWidget *stationWindow = _mainWindowController ? _mainWindowController->window() : nullptr;
    OperatorGate::request(stationWindow, QStringLiteral("quit the station"), [this] {
        if (fTerminate)
            fTerminate();
        else
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
}

void MyAppDelegate::ibOpenPreferences(QObject *)
{
    diag(QStringLiteral("Inside MyAppDelegate => ibOpenPreferences:"));
    QDialog *shown =
        _preferencesWindowController ? _preferencesWindowController->window() : nullptr;
    if (shown && (shown->isVisible() || Sheets::isOpenOrWaiting(shown))) {
        // Already open: asking again only brings it forward.
        shown->raise();
        shown->activateWindow();
        return;
    }
    QWidget *stationWindow = _mainWindowController ? _mainWindowController->window() : nullptr;
    OperatorGate::request(stationWindow, QStringLiteral("open the preferences"),
                          [this] { showPreferences(); });
}

void MyAppDelegate::showPreferences()
{
    if (!_preferencesWindowController) {
        _preferencesWindowController = std::make_unique<PreferencesWindowController>(
            [this](QObject *sender) { getUploaderSourceFolderPath(sender); },
            [this](QObject *sender) {
                if (_mainWindowController)
                    _mainWindowController->relaunchApp(sender);
            });
        // The pledge form's staff buttons, out of a locked kiosk's form, are here for the
        // operator; they ask on the station window as they do there.
        const auto pledgeAction = [this](void (NorvaleWindowController::*action)(QObject *)) {
            return [this, action](QObject *sender) {
                if (_mainWindowController)
                    (_mainWindowController.get()->*action)(sender);
            };
        };
        _preferencesWindowController->setPledgeActions(
            {pledgeAction(&NorvaleWindowController::handleResetBrindleTextButton),
             pledgeAction(&NorvaleWindowController::handleResetBrindleTextButton2),
             pledgeAction(&NorvaleWindowController::handleLoadPreviousBrindleInfoButton)});
        _preferencesWindowController->setMobileRegions(PhoneNumbers::supportedRegions());
    }
    QDialog *sheet = _preferencesWindowController->window();
    if (!sheet || sheet->isVisible() || Sheets::isOpenOrWaiting(sheet))
        return;

    QWidget *stationWindow = _mainWindowController ? _mainWindowController->window() : nullptr;
    if (stationWindow) {
        // A sheet inside the station window, after any alert still open there.
        if (sheet->parentWidget() != stationWindow)
            sheet->setParent(stationWindow, sheet->windowFlags() | Qt::Dialog);
        sheet->setWindowModality(Qt::WindowModal);
    } else {
        // No station window to hang it on (not after launch): an ordinary modal window of its
        // own size, with its tab view placed in it.
        sheet->setParent(nullptr, sheet->windowFlags() | Qt::Dialog);
        sheet->setWindowModality(Qt::ApplicationModal);
    }
    QPointer<QWidget> context = stationWindow;
    QPointer<QDialog> ended = sheet;
    connect(
        sheet, &QDialog::finished, this,
        [this, ended, context, hadContext = stationWindow != nullptr](int returnCode) {
            // A station window that went meanwhile leaves no context.
            didEndSheet(ended, returnCode, hadContext ? context.data() : nullptr);
        },
        Qt::SingleShotConnection);
    if (stationWindow && Sheets::hosts(stationWindow)) {
        Sheets::open(sheet);
        return;
    }
    sheet->show();
    // Placed once it is on screen, when its frame is known.
    if (!stationWindow)
        _preferencesWindowController->adjustSelfToWindow();
    // The sheet takes the keyboard at once, as the station's alerts do.
    sheet->raise();
    sheet->activateWindow();
}

void MyAppDelegate::didEndSheet(QWidget *sheet, int returnCode, QWidget *contextInfo)
{
    diag(QStringLiteral("Inside MyAppDelegate => didEndSheet:returnCode:contextInfo: %1")
             .arg(returnCode));
    if (sheet)
        sheet->hide();
    if (!contextInfo && _mainWindowController)
        _mainWindowController->ui().makeKeyAndOrderFront();
}

void MyAppDelegate::selectStartupModeButtonHit(QObject *sender)
{
    auto *matrix = qobject_cast<QButtonGroup *>(sender);
    if (!matrix)
        return;
    SettingsStore &store = SettingsStore::standard();
    store.setInteger(matrix->checkedId(), sPrefStartupMode);
    store.synchronizeSoon();
}

void MyAppDelegate::closeSheet(QObject *sender)
{
    auto *control = qobject_cast<QWidget *>(sender);
    if (QDialog *sheet = Sheets::dialogOf(control))
        sheet->done(kCloseSheetReturn);
}
