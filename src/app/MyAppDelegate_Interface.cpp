// The main interface of the station: its menu and the start-up mode panel.

#include "app/MyAppDelegate.h"

#include "logging/Diagnostics.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "ui_MainMenu.h"
#include "ui_SelectStartupWindow.h"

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
    connect(menu.actionQuit, &QAction::triggered, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);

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

void MyAppDelegate::ibOpenPreferences(QObject *)
{
    diag(QStringLiteral("Inside MyAppDelegate => ibOpenPreferences: the preferences sheet is not "
                        "part of this build yet"));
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
    if (auto *sheet = control ? qobject_cast<QDialog *>(control->window()) : nullptr)
        sheet->done(kCloseSheetReturn);
}
