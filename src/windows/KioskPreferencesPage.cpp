/*
 * Builds a page of kiosk settings and keeps its PIN status in step with the store. The lockdown
 * check box and the pointer combo box only carry their settings keys as properties, while the PIN
 * goes through OperatorPinGuard. Setting or removing a PIN does not touch the label directly: the
 * store's valueChanged signal for the hash leads back to showPinState().
 */
#include "windows/KioskPreferencesPage.h"

#include "settings/OperatorPin.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "windows/PinPrompt.h"
#include "windows/Sheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

KioskPreferencesPage::KioskPreferencesPage(SettingsStore &store, QWidget *parent)
    : QWidget(parent)
    , fStore(store)
{
    setObjectName(QStringLiteral("kioskPage"));
    auto *layout = new QVBoxLayout(this);
    // The same room around the page as the other preference pages have.
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);

    auto *lockdown = new QCheckBox(
        QStringLiteral("Lock the guest's fields (no context menus, no dropped files)"), this);
    lockdown->setObjectName(QStringLiteral("kioskLockdownCheckBox"));
    // The key travels with the widget as a dynamic property; no code on this page reads or writes
    // the setting itself.
    lockdown->setProperty("settingsKey", sPrefKioskLockdown);
    lockdown->setAccessibleName(QStringLiteral("Lock the guest's fields"));
    lockdown->setAccessibleDescription(
        QStringLiteral("The guest's fields show no context menu and refuse dropped files"));
    layout->addWidget(lockdown);

    auto *pointerRow = new QHBoxLayout;
    auto *pointerLabel = new QLabel(QStringLiteral("Mouse pointer:"), this);
    pointerRow->addWidget(pointerLabel);
    auto *pointer = new QComboBox(this);
    pointer->setObjectName(QStringLiteral("hideCursorComboBox"));
    pointer->addItems({QStringLiteral("Hidden on a touch screen"), QStringLiteral("Always hidden"),
                       QStringLiteral("Always shown")});
    pointer->setProperty("settingsKey", sPrefHideCursor);
    pointer->setProperty("settingsRole", QStringLiteral("value"));
    // Matched to the items by position, so both lists must keep the same order and length: index
    // 1, "Always hidden", stands for "on", and index 2, "Always shown", for "off".
    pointer->setProperty("settingsValues", QStringList{QStringLiteral("auto"), QStringLiteral("on"),
                                                       QStringLiteral("off")});
    pointer->setAccessibleName(QStringLiteral("Mouse pointer"));
    pointer->setAccessibleDescription(
        QStringLiteral("Whether the mouse pointer is hidden over the station's windows"));
    pointerLabel->setBuddy(pointer);
    pointerRow->addWidget(pointer);
    pointerRow->addStretch(1);
    layout->addLayout(pointerRow);

    auto *explanation = new QLabel(
        QStringLiteral("With an operator PIN, quitting the station, closing its window, the "
                       "preferences and the folder buttons ask for the PIN first. Five wrong "
                       "PINs lock the prompt for a minute."),
        this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    auto *row = new QHBoxLayout;
    fStatus = new QLabel(this);
    fStatus->setObjectName(QStringLiteral("operatorPinStatusLabel"));
    fStatus->setWordWrap(true);
    row->addWidget(fStatus, 1);
    auto *set = new QPushButton(QStringLiteral("Set PIN…"), this);
    set->setObjectName(QStringLiteral("setOperatorPinButton"));
    // In a dialog an auto-default button can be pressed by Enter while the focus is in another
    // field, so it is turned off for both PIN buttons.
    set->setAutoDefault(false);
    set->setAccessibleName(QStringLiteral("Set PIN"));
    set->setAccessibleDescription(
        QStringLiteral("Asks for a new operator PIN twice and stores its hash"));
    connect(set, &QPushButton::clicked, this, &KioskPreferencesPage::setPin);
    row->addWidget(set);
    fRemove = new QPushButton(QStringLiteral("Remove PIN"), this);
    fRemove->setObjectName(QStringLiteral("removeOperatorPinButton"));
    fRemove->setAutoDefault(false);
    fRemove->setAccessibleName(QStringLiteral("Remove PIN"));
    fRemove->setAccessibleDescription(
        QStringLiteral("Removes the operator PIN: the station then quits without one"));
    connect(fRemove, &QPushButton::clicked, this, &KioskPreferencesPage::removePin);
    row->addWidget(fRemove);
    layout->addLayout(row);
    layout->addStretch(1);

    // Also catches a change of the hash that was made elsewhere than on this page.
    connect(&store, &SettingsStore::valueChanged, this, [this](const QString &key) {
        if (key == sPrefOperatorPinHash)
            showPinState();
    });
    // The signal reports changes only, so the first state has to be fetched here, once both
    // fStatus and fRemove exist.
    showPinState();
}

void KioskPreferencesPage::showPinState()
{
    // The guard is made from the store for each call, so the page holds no copy of the state that
    // could grow stale.
    const OperatorPinGuard::State state = OperatorPinGuard(fStore).state();
    switch (state) {
    case OperatorPinGuard::State::None:
        fStatus->setText(QStringLiteral("No operator PIN: the station quits and opens its "
                                        "preferences without one."));
        break;
    case OperatorPinGuard::State::Set:
        fStatus->setText(QStringLiteral("An operator PIN is set."));
        break;
    // Kept apart from None because a PIN still guards the station here; the remove button stays
    // visible as one of the two ways out.
    case OperatorPinGuard::State::Unreadable:
        fStatus->setText(QStringLiteral("An operator PIN is set, but its stored hash is not "
                                        "readable: no PIN opens the station. Set the PIN again "
                                        "or remove it."));
        break;
    }
    // Offered only when there is a PIN to remove.
    fRemove->setVisible(state != OperatorPinGuard::State::None);
}

void KioskPreferencesPage::setPin()
{
    auto *prompt = new PinPrompt(window());
    // The prompt is the context object, so the connection ends with it. It is a child of the
    // preferences window and opens without blocking this method, which is why the result is
    // handled in the slot.
    connect(prompt, &QDialog::finished, prompt, [this, prompt](int result) {
        prompt->hide();
        prompt->deleteLater();
        // deleteLater() only schedules the deletion, so the prompt can still be asked for its PIN
        // here. Any result but Accepted leaves the stored PIN as it was.
        if (result == QDialog::Accepted)
            OperatorPinGuard(fStore).setPin(prompt->chosenPin());
    });
    Sheets::open(prompt);
}

void KioskPreferencesPage::removePin()
{
    OperatorPinGuard(fStore).removePin();
}

QWidget *KioskPreferencesPage::lastControl() const
{
    // Returned even while no PIN is set and the button is hidden.
    return fRemove;
}
