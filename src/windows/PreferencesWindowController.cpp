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
#include "windows/TouchTargets.h"
#include "windows/WaitingPackagesNotice.h"

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

// Rules that make a finger's targets of the controls' small parts: the check box's box, the
// spin box's two buttons (side by side, each a whole target: down on the left, up on the right)
// and the combo box's arrow and the entries of its list, each at least pixels wide and high.
QString fingerRules(int pixels)
{
    return QStringLiteral(
               "\nQCheckBox { min-height: %1px; spacing: %2px; }"
               "\nQCheckBox::indicator { width: %1px; height: %1px; }"
               "\nQAbstractSpinBox { min-height: %1px; min-width: %3px; padding: 0 2px; }"
               "\nQAbstractSpinBox::up-button, QAbstractSpinBox::down-button {"
               " subcontrol-origin: border; width: %1px; height: %1px; }"
               "\nQAbstractSpinBox::up-button { subcontrol-position: center right; }"
               "\nQAbstractSpinBox::down-button { subcontrol-position: center left; }"
               "\nQComboBox { min-height: %1px; padding: 0 8px; }"
               "\nQComboBox::drop-down { subcontrol-origin: border;"
               " subcontrol-position: center right; width: %1px; height: %1px; }"
               "\nQComboBox QAbstractItemView::item { min-height: %1px; }")
        .arg(pixels)
        .arg(std::max(8, pixels / 3))
        // Both buttons and the value between them, which the style counts only one button for.
        .arg(2 * pixels + 72);
}

// Puts the page at index of tabs into a scroll area of its own, in its place.
void scrollInside(QTabWidget *tabs, int index)
{
    QWidget *page = tabs->widget(index);
    const QString title = tabs->tabText(index);
    auto *area = new QScrollArea;
    area->setObjectName(page->objectName() + QStringLiteral("Scroller"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // The page's controls take the focus, not the area around them.
    area->setFocusPolicy(Qt::NoFocus);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tabs->removeTab(index);
    area->setWidget(page);
    tabs->insertTab(index, area, title);
    QScroller::grabGesture(area->viewport(), QScroller::TouchGesture);
}

} // namespace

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
    // last behind scroll arrows (but in a room too narrow for them, see fitPagesInto()).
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
    // A page taller than a small screen leaves it scroll, in the page; a finger drags it too.
    for (int index = 0; index < _myNSTabView->count(); ++index)
        scrollInside(_myNSTabView, index);
    _myNSTabView->setCurrentIndex(0);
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

    addPledgeButtons();
    for (QWidget *anchor : std::initializer_list<QWidget *>{
             fForm->promptIfBlankEmailCheckBox, fForm->showOptInCheckBox, fForm->fuseActionComboBox,
             fForm->mobileRegionComboBox, fForm->printCountSpinBox, fForm->sectionLabel12,
             fForm->editableTextSlotComboBox, fForm->editableTextSlot2ComboBox,
             fForm->childProcessNameField, fForm->sectionLabel21, fForm->entryJournalCheckBox,
             fLoadPrevious})
        fNotes.insert(anchor->objectName(), addNote(anchor));
    showWhatHasNoEffect();
    connect(&SettingsStore::standard(), &SettingsStore::valueChanged, this,
            &PreferencesWindowController::showWhatHasNoEffect);

    // Never smaller than its pages' least sizes, as a window or as a sheet (a child widget,
    // which a layout does not hold by default): a page that does not fit scrolls, it is not cut.
    if (QLayout *layout = window->layout())
        layout->setSizeConstraint(QLayout::SetMinimumSize);
    connect(_myNSTabView, &QTabWidget::currentChanged, this, [this] { reportPageLater(); });

    fDesktopStyleSheet = window->styleSheet();
    fitControlsToInput();
    fitPages();
    window->installEventFilter(this);
    connect(&SettingsStore::standard(), &SettingsStore::valueChanged, this,
            [this](const QString &key) {
                if (key == sPrefOnScreenKeyboard)
                    fitControlsToInput();
            });
}

namespace {

// Where widget sits in a form layout of the page: the layout and the row (the row of the layout
// that holds it when it sits in a row of its own).
std::pair<QFormLayout *, int> formRow(QWidget *widget)
{
    for (QWidget *page = widget->parentWidget(); page; page = page->parentWidget()) {
        for (QFormLayout *form : page->findChildren<QFormLayout *>()) {
            for (int row = 0; row < form->rowCount(); ++row) {
                for (const auto role :
                     {QFormLayout::LabelRole, QFormLayout::FieldRole, QFormLayout::SpanningRole}) {
                    QLayoutItem *item = form->itemAt(row, role);
                    if (!item)
                        continue;
                    if (item->widget() == widget ||
                        (item->layout() && item->layout()->indexOf(widget) >= 0))
                        return {form, row};
                }
            }
        }
    }
    return {nullptr, -1};
}

const QString kUploadFuseAction = QStringLiteral("upload.pt5");

} // namespace

void PreferencesWindowController::addPledgeButtons()
{
    const auto button = [this](const QString &name, const QString &text,
                               const QString &description) {
        auto *b = new QPushButton(text, fForm->pledgePage);
        b->setObjectName(name);
        b->setAccessibleName(text);
        b->setAccessibleDescription(description);
        b->setAutoDefault(false);
        // As wide as its text, not as the texts above it.
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        b->hide();
        return b;
    };
    fResetText = button(QStringLiteral("resetBrindleTextButton"),
                        QStringLiteral("Reset to the Factory Text…"),
                        QStringLiteral("Puts the first pledge text back to its shipped wording, "
                                       "after showing both"));
    fResetText2 = button(QStringLiteral("resetBrindleText2Button"),
                         QStringLiteral("Reset to the Factory Text…"),
                         QStringLiteral("Puts the second pledge text back to its shipped wording, "
                                        "after showing both"));
    fLoadPrevious = button(QStringLiteral("loadPreviousBrindleInfoButton"),
                           QStringLiteral("Load the Previous Entries…"),
                           QStringLiteral("Fills the guest's pledge form with the previous "
                                          "person's entries, after asking"));
    const auto placeUnder = [](QWidget *anchor, QWidget *widget) {
        const auto [form, row] = formRow(anchor);
        form->insertRow(row + 1, static_cast<QWidget *>(nullptr), widget);
    };
    placeUnder(fForm->brindleFormatHint, fResetText);
    placeUnder(fForm->brindleFormat2Hint, fResetText2);
    auto *section = new QLabel(QStringLiteral("Previous entries"), fForm->pledgePage);
    section->setObjectName(QStringLiteral("previousEntriesSectionLabel"));
    section->hide();
    fPreviousSection = section;
    section->setProperty("role", QStringLiteral("section"));
    fForm->pledgePageForm->addRow(section);
    fForm->pledgePageForm->addRow(static_cast<QWidget *>(nullptr), fLoadPrevious);
    // In reading order, before the window's own buttons.
    QWidget::setTabOrder(fForm->brindleFormatEdit, fResetText);
    QWidget::setTabOrder(fResetText, fForm->editableTextSlotComboBox);
    QWidget::setTabOrder(fForm->brindleFormat2Edit, fResetText2);
    QWidget::setTabOrder(fResetText2, fForm->editableTextSlot2ComboBox);
    QWidget::setTabOrder(fForm->editableTextSlot2ComboBox, fLoadPrevious);
    const auto wire = [this](QPushButton *b,
                             std::function<void(QObject *)> PledgeActions::*action) {
        connect(b, &QPushButton::clicked, this, [this, b, action] {
            if (const auto &act = fPledgeActions.*action)
                act(b);
        });
    };
    wire(fResetText, &PledgeActions::resetText);
    wire(fResetText2, &PledgeActions::resetText2);
    wire(fLoadPrevious, &PledgeActions::loadPreviousEntries);
}

void PreferencesWindowController::setPledgeActions(PledgeActions actions)
{
    fPledgeActions = std::move(actions);
    fResetText->setVisible(bool(fPledgeActions.resetText));
    fResetText2->setVisible(bool(fPledgeActions.resetText2));
    fLoadPrevious->setVisible(bool(fPledgeActions.loadPreviousEntries));
    fPreviousSection->setVisible(bool(fPledgeActions.loadPreviousEntries));
    showWhatHasNoEffect();
}

void PreferencesWindowController::setMobileRegions(const QStringList &codes)
{
    if (codes.isEmpty())
        return;
    struct Region
    {
        QString name;
        QString code;
    };
    std::vector<Region> regions;
    for (const QString &code : codes) {
        const QLocale::Territory territory = QLocale::codeToTerritory(code);
        regions.push_back(
            {territory == QLocale::AnyTerritory ? code : QLocale::territoryToString(territory),
             code});
    }
    std::sort(regions.begin(), regions.end(), [](const Region &a, const Region &b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    QComboBox *combo = fForm->mobileRegionComboBox;
    QStringList values;
    {
        // Filling the list is no choice of the operator's: nothing is stored meanwhile.
        const QSignalBlocker blocker(combo);
        combo->clear();
        for (const Region &region : regions) {
            combo->addItem(QStringLiteral("%1 (%2)").arg(region.name, region.code));
            values.append(region.code);
        }
        combo->setProperty("settingsValues", values);
    }
    // Bound again, it shows the stored region among the new entries.
    fBinder->bind(combo, sPrefMobileRegion);
    showWhatHasNoEffect();
}

QLabel *PreferencesWindowController::addNote(QWidget *anchor)
{
    auto *note = new QLabel(anchor->parentWidget());
    note->setObjectName(anchor->objectName() + QStringLiteral("Note"));
    note->setProperty("role", QStringLiteral("note"));
    // One line: a wrapped one would need more height than the page's layout gives it.
    note->hide();
    const auto [form, row] = formRow(anchor);
    if (form->itemAt(row, QFormLayout::SpanningRole))
        form->insertRow(row + 1, note);
    else
        form->insertRow(row + 1, static_cast<QWidget *>(nullptr), note);
    return note;
}

QLabel *PreferencesWindowController::noteFor(const QString &controlName) const
{
    return fNotes.value(controlName);
}

void PreferencesWindowController::showWhatHasNoEffect()
{
    const SettingsStore &store = SettingsStore::standard();
    const auto same = [](const QString &text, const QString &word) {
        return text.compare(word, Qt::CaseInsensitive) == 0;
    };
    const bool pledge = same(store.stringForKey(sPrefStationFormKind), kStationFormKindPledge);
    const bool sendsWithoutAsking =
        same(store.stringForKey(sPrefCustomFuseAction), kUploadFuseAction);
    const auto never = [&](const QString &key) {
        const QString slot = store.stringForKey(key).trimmed();
        return slot.isEmpty() || same(slot, QStringLiteral("never"));
    };
    const auto say = [this](const QWidget *control, const QString &text) {
        QLabel *note = fNotes.value(control->objectName());
        note->setText(text);
        note->setVisible(!text.isEmpty());
    };
    const QString notSent = QStringLiteral("With \"never\" this text is not sent.");

    say(fForm->promptIfBlankEmailCheckBox,
        sendsWithoutAsking
            ? QStringLiteral("The upload action \"upload.pt5\" sends without asking.")
        : pledge ? QStringLiteral("The pledge form never goes on without an address.")
                 : QString());
    // Ticking it could change nothing while that action is chosen.
    fForm->promptIfBlankEmailCheckBox->setEnabled(!sendsWithoutAsking);
    say(fForm->showOptInCheckBox,
        pledge ? QStringLiteral("The pledge form has no opt-in box.") : QString());
    // The e-mail form's blank-entry check reads the action even when no package is written.
    say(fForm->fuseActionComboBox,
        pledge && !store.boolForKey(sPrefGenerateForWebFile)
            ? QStringLiteral("Not used while no upload package is written.")
            : QString());
    // A code the list does not have: the station takes it in any case of letters, or, unknown,
    // as the United States.
    const QString region = store.stringForKey(sPrefMobileRegion);
    say(fForm->mobileRegionComboBox,
        store.objectForKey(sPrefMobileRegion).isValid() &&
                fForm->mobileRegionComboBox->currentIndex() < 0
            ? QStringLiteral("\"%1\" is not in the list; a code the station does not know "
                             "means US numbers.")
                  .arg(region)
            : QString());
    say(fForm->entryJournalCheckBox, store.boolForKey(sPrefGenerateForWebFile)
                                         ? QString()
                                         : QStringLiteral("Not used while no upload package is "
                                                          "written."));
    say(fForm->printCountSpinBox, store.boolForKey(sPrefDoPrintQuilPackage)
                                      ? QString()
                                      : QStringLiteral("Not used while printing is off."));
    say(fForm->sectionLabel12,
        pledge ? QString() : QStringLiteral("Not used while guests see the e-mail form."));
    say(fForm->editableTextSlotComboBox,
        never(sPrefSelectedEditableTextValue) ? notSent : QString());
    say(fForm->editableTextSlot2ComboBox,
        never(sPrefSelectedEditableTextValue2) ? notSent : QString());
    say(fForm->childProcessNameField,
        store.boolForKey(sPrefAutoLaunchChildProcess1)
            ? QString()
            : QStringLiteral("Not used while the companion is not started."));
    // Nothing of the station starts an upload; the uploader sends the packages.
    say(fForm->sectionLabel21,
        QStringLiteral("Not used: the station itself sends nothing to the server."));
    const bool nothingToLoad = store.dictionaryForKey(sPrefPreviousBrindleInfo).isEmpty();
    say(fLoadPrevious, nothingToLoad && fPledgeActions.loadPreviousEntries
                           ? QStringLiteral("No previous entries are stored.")
                           : QString());
    fLoadPrevious->setEnabled(!nothingToLoad);
}

bool PreferencesWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // "auto" looks for a touch screen again each time the window comes up.
    if (event->type() == QEvent::Show && watched == fWindow) {
        fitControlsToInput();
        fitPages();
        reportPageLater();
    }
    return QObject::eventFilter(watched, event);
}

void PreferencesWindowController::fitPages()
{
    if (!fWindow)
        return;
    // A sheet has the room its window leaves it, and no frame; a window has its screen's.
    const QSize sheetRoom = Sheets::roomFor(fWindow);
    if (sheetRoom.isValid()) {
        fitPagesInto(sheetRoom, true);
        return;
    }
    const QScreen *screen = fWindow->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        fitPagesInto(screen->availableSize());
}

void PreferencesWindowController::reportPageLater()
{
    if (fPageReportDue)
        return;
    fPageReportDue = true;
    // Once the window has laid the page out.
    QTimer::singleShot(0, this, [this] {
        fPageReportDue = false;
        reportPage();
    });
}

void PreferencesWindowController::reportPage()
{
    auto *area =
        _myNSTabView ? qobject_cast<QScrollArea *>(_myNSTabView->currentWidget()) : nullptr;
    if (!fWindow || !fWindow->isVisible() || !area || !area->widget())
        return;
    QWidget *page = area->widget();
    QWidget *view = area->viewport();
    // The part of the view that can be seen: inside the window, the card, and above the card's
    // buttons.
    QWidget *top = fWindow->window();
    QRect inSight(view->mapTo(top, QPoint(0, 0)), view->size());
    inSight &= top->rect();
    inSight &= QRect(fWindow->mapTo(top, QPoint(0, 0)), fWindow->size());
    const int buttonsTop = fForm->closeButton->mapTo(top, QPoint(0, 0)).y();
    if (buttonsTop > inSight.top() && buttonsTop < inSight.bottom() + 1)
        inSight.setBottom(buttonsTop - 1);
    const QScrollBar *bar = area->verticalScrollBar();
    const auto size = [](const QSize &s) {
        return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
    };
    diagDebug(
        QStringLiteral("Preferences page shown: %1 page %2, view %3, in sight %4, scroll bar %5 "
                       "(range %6), window %7")
            .arg(page->objectName(), size(page->size()), size(view->size()),
                 size(inSight.isValid() ? inSight.size() : QSize(0, 0)),
                 bar->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"))
            .arg(bar->maximum())
            .arg(size(fWindow->size())));
}

void PreferencesWindowController::fitControlsToInput()
{
    if (!fWindow)
        return;
    const QScreen *screen = fWindow->screen();
    fitControlsToInput(
        TouchTargets::isFingerOperated(SettingsStore::standard(), fTouchScreenProbe),
        TouchTargets::physicalDpi(screen ? screen : QGuiApplication::primaryScreen()));
}

void PreferencesWindowController::fitControlsToInput(bool fingerOperated, qreal physicalDpi)
{
    const int pixels = fingerOperated ? TouchTargets::thumbInPixels(physicalDpi) : 0;
    if (!fWindow || pixels == fTouchTargetPixels)
        return;
    fTouchTargetPixels = pixels;
    fWindow->setStyleSheet(pixels > 0 ? fDesktopStyleSheet + fingerRules(pixels)
                                      : fDesktopStyleSheet);
    fitPages();
}

void PreferencesWindowController::fitPagesInto(const QSize &room)
{
    fitPagesInto(room, false);
}

void PreferencesWindowController::fitPagesInto(const QSize &room, bool asSheet)
{
    if (!fWindow || !_myNSTabView)
        return;
    // What a window needs around itself: a window manager's title bar and borders.
    const QSize frame = asSheet ? QSize(0, 0) : QSize(16, 48);
    QList<QScrollArea *> areas;
    for (int index = 0; index < _myNSTabView->count(); ++index) {
        if (auto *area = qobject_cast<QScrollArea *>(_myNSTabView->widget(index))) {
            // A pixel each way for now, so that the window's least size is what goes around it.
            area->setMinimumSize(1, 1);
            areas.append(area);
        }
    }
    fWindow->ensurePolished();
    const QMargins margins = fWindow->layout() ? fWindow->layout()->contentsMargins() : QMargins();
    const int aroundWidth = margins.left() + margins.right() + 8;
    // Every page's tab stays in sight where the room allows; a sheet too narrow for them brings
    // the tab bar's arrows back rather than go past its window's edges (a window can be moved).
    _myNSTabView->setUsesScrollButtons(
        asSheet && _myNSTabView->tabBar()->sizeHint().width() + aroundWidth > room.width());
    // What the window needs around a page: the tab bar, the window's buttons and the margins.
    refreshLayout();
    const int aroundHeight = std::max(0, fWindow->minimumSizeHint().height() - 1);
    const QSize largest = (room - QSize(aroundWidth, aroundHeight) - frame).expandedTo(QSize(0, 0));
    for (QScrollArea *area : areas) {
        QWidget *page = area->widget();
        page->ensurePolished();
        // A page not on show keeps the sizes its inner layouts had when it was last laid out,
        // whatever was added, shown or restyled in it since: they are asked again.
        for (QLayout *layout : page->findChildren<QLayout *>())
            layout->invalidate();
        QSize wanted = page->sizeHint().expandedTo(page->minimumSizeHint());
        // A page cut short scrolls: its scroll bar takes room beside it.
        if (wanted.height() > largest.height())
            wanted.rwidth() += area->verticalScrollBar()->sizeHint().width();
        area->setMinimumSize(wanted.boundedTo(largest));
    }
    refreshLayout();
    const QSize fitting = fWindow->size().expandedTo(fWindow->minimumSizeHint());
    fWindow->resize(fitting.boundedTo((room - frame).expandedTo(QSize(1, 1))));
}

void PreferencesWindowController::refreshLayout()
{
    // The window's layout keeps the tab view's least size from when it last asked, and a page
    // that is not on show tells it nothing when its own changes: it asks again.
    _myNSTabView->updateGeometry();
    if (QLayout *layout = fWindow->layout()) {
        layout->invalidate();
        layout->activate();
    }
}

PreferencesWindowController::~PreferencesWindowController()
{
    if (fWindow)
        fWindow->removeEventFilter(this);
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
        diagWarning(QStringLiteral("getUploaderSourceFolderPath: no way to reach the uploader"));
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
