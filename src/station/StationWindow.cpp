#include "station/StationWindow.h"

#include "logging/Diagnostics.h"
#include "messaging/QuilMessages.h"
#include "settings/Preferences.h"
#include "settings/SettingValue.h"
#include "settings/SettingsStore.h"
#include "station/EntryRules.h"
#include "station/OnScreenKeyboard.h"
#include "station/PhotoView.h"
#include "ui_NewMainWindow.h"
#include "windows/Accessibility.h"
#include "windows/KioskLockdown.h"
#include "windows/PinPrompt.h"
#include "windows/ScaledStyle.h"
#include "windows/SettingsBinder.h"
#include "windows/Sheets.h"
#include "windows/WaitingPackagesNotice.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// A marked field's description without its hint, and the mobile fields' texts of the interface
// description.
const char *const kPlainDescription = "quilPlainDescription";
const char *const kOwnPlaceholder = "quilOwnPlaceholder";
const char *const kOwnDescription = "quilOwnDescription";

} // namespace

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
    // Every length of it is drawn at the scale the window's screen asks for (fitToScreen).
    fBaseStyle =
        styleSheet() + QStringLiteral("#formScrollArea, #formCards { background: transparent; }");
    setStyleSheet(fBaseStyle);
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
                if (key == sPrefMustConfirmEmail || key == sPrefShowOptInCheckbox ||
                    key == sPrefDoPrintQuilPackage)
                    updateOptionalFields();
                else if (key == sPrefStationFormKind)
                    updateFormKind();
                else
                    return;
                // Now, before the window lays itself out for the change at the old scale.
                fitToScreen();
            });
    connect(&SettingsStore::standard(), &SettingsStore::valueChanged, this,
            [this](const QString &key) {
                if (key == sPrefKioskLockdown || key == sPrefPreviousBrindleInfo)
                    updateStaffControls();
                else if (key == sPrefMobileRegion)
                    updateMobilePrompt();
            });
    // The mobile fields' own texts are the default region's.
    for (QLineEdit *field : {fForm->ibMobileTextField, fForm->ibBrindleMobileTextField}) {
        field->setProperty(kOwnPlaceholder, field->placeholderText());
        field->setProperty(kOwnDescription, field->accessibleDescription());
    }
    updateOptionalFields();
    updateFormKind();
    updateStaffControls();
    updateMobilePrompt();
    // The line under each field that says what an entry check refused in it.
    const QList<std::pair<QWidget *, QLabel *>> hints = {
        {fForm->ibEmailTextField, fForm->emailHint},
        {fForm->ibConfirmEmailTextField, fForm->confirmEmailHint},
        {fForm->ibMobileTextField, fForm->mobileHint},
        {fForm->ibOwnersNameTextField, fForm->ownersNameHint},
        {fForm->ibOwnershipTypeTextField, fForm->ownershipTypeHint},
        {fForm->ibOwnershipLengthTextField, fForm->ownershipLengthHint},
        {fForm->ibBrindleMobileTextField, fForm->brindleMobileHint},
        {fForm->ibOwnersPledgeTextField, fForm->ownersPledgeHint},
        {fForm->ibBrindleEmailTextField, fForm->brindleEmailHint},
        {fForm->ibBrindleConfirmEmailTextField, fForm->brindleConfirmEmailHint}};
    for (const auto &[field, hint] : hints) {
        fHints.insert(field, hint);
        hint->setAccessibleName(field->accessibleName() + QStringLiteral(": what to change"));
        // Whatever changes the field's text (typing, the on-screen keys, Clear, a loaded entry)
        // takes its mark off once it differs from what was refused.
        const auto changed = [this, field = field] {
            const auto it = fMarkedTexts.constFind(field);
            if (it == fMarkedTexts.cend())
                return;
            const auto *line = qobject_cast<const QLineEdit *>(field);
            const QString text =
                line ? line->text() : static_cast<const QPlainTextEdit *>(field)->toPlainText();
            if (text != *it)
                unmarkField(field);
        };
        if (auto *line = qobject_cast<QLineEdit *>(field))
            connect(line, &QLineEdit::textChanged, this, changed);
        else if (auto *edit = qobject_cast<QPlainTextEdit *>(field))
            connect(edit, &QPlainTextEdit::textChanged, this, changed);
    }
    WaitingPackagesNotice::attach(fForm->ibWaitingPackagesLabel);
    addOnScreenKeyboard();
}

void StationWindow::addOnScreenKeyboard()
{
    // The photo on one side (above it on a portrait screen), the form on the other with the
    // keyboard directly under its fields. The form scrolls only when even its smallest drawing
    // is too tall for the screen.
    fFormColumn = new QWidget(fForm->formTab);
    fFormColumn->setObjectName(QStringLiteral("formColumn"));
    auto *columnLayout = new QVBoxLayout(fFormColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    fScroll = new QScrollArea(fFormColumn);
    fScroll->setObjectName(QStringLiteral("formScrollArea"));
    fScroll->setFrameShape(QFrame::NoFrame);
    fScroll->setWidgetResizable(true);
    fScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fScroll->setFocusPolicy(Qt::NoFocus);
    fScroll->viewport()->setAutoFillBackground(false);
    auto *cards = new QWidget;
    cards->setObjectName(QStringLiteral("formCards"));
    auto *cardsLayout = new QVBoxLayout(cards);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(0);
    fForm->formTabLayout->removeWidget(fForm->formCard);
    fForm->formTabLayout->removeWidget(fForm->pledgeCard);
    cardsLayout->addWidget(fForm->formCard, 0, Qt::AlignHCenter);
    cardsLayout->addWidget(fForm->pledgeCard, 0, Qt::AlignHCenter);
    fScroll->setWidget(cards);
    columnLayout->addStretch(1);
    columnLayout->addWidget(fScroll);
    fKeyboard = new OnScreenKeyboard(SettingsStore::standard(), fFormColumn);
    columnLayout->addWidget(fKeyboard, 0, Qt::AlignHCenter);
    columnLayout->addStretch(1);
    fForm->formTabLayout->addWidget(fFormColumn);
    fForm->formTabLayout->setStretchFactor(fForm->ibNSImageView, 1);

    // A field the guest moves to is never left under the edge of a scrolled form.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && fScroll->widget()->isAncestorOf(now))
            fScroll->ensureWidgetVisible(now);
    });
    fKeyboard->installEventFilter(this);

    // Every fixed spacer of the form tab, at the design's size, so each scale starts from it.
    QList<QLayout *> layouts{fForm->formTab->layout()};
    for (QWidget *widget : fForm->formTab->findChildren<QWidget *>()) {
        if (widget->layout() && !fKeyboard->isAncestorOf(widget) && widget != fKeyboard)
            layouts.append(widget->layout());
    }
    while (!layouts.isEmpty()) {
        QLayout *layout = layouts.takeFirst();
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (QSpacerItem *spacer = item->spacerItem();
                spacer && spacer->sizePolicy().verticalPolicy() == QSizePolicy::Fixed)
                fSpacers.append({spacer, spacer->sizeHint()});
            else if (item->layout())
                layouts.append(item->layout());
        }
    }
}

namespace {

// The design's screen: the form's lengths are drawn at scale 1 on a 1920 x 1080 landscape
// screen and on a 1080 x 1920 portrait one.
constexpr qreal kDesignLong = 1920;
constexpr qreal kDesignShort = 1080;
// The smallest target the design draws (the pledge form's secondary buttons, the keys, the
// opt-in box), which must stay 9 mm at the screen's density.
constexpr qreal kSmallestDesignTarget = 64;
// The keys stop growing at this scale: about 25 mm each way at 96 dpi.
constexpr qreal kLargestKeyboardScale = 1.5;
// Each try that does not fit draws the form at least this much smaller, in at most so many
// tries.
constexpr qreal kShrinkStep = 0.97;
constexpr int kMostTries = 12;
// The least share of the design's margins and spacings a short screen keeps.
constexpr qreal kLeastSpace = 0.4;

const char *const kBaseMargins = "quilBaseMargins";
const char *const kBaseSpacing = "quilBaseSpacing";
const char *const kBaseWidths = "quilBaseWidths";

int scaled(int length, qreal scale)
{
    return qRound(length * scale);
}

void scaleLayout(QLayout *layout, qreal scale)
{
    if (!layout->property(kBaseMargins).isValid()) {
        const QMargins margins = layout->contentsMargins();
        layout->setProperty(
            kBaseMargins, QRect(margins.left(), margins.top(), margins.right(), margins.bottom()));
        if (auto *grid = qobject_cast<QGridLayout *>(layout))
            layout->setProperty(kBaseSpacing,
                                QPoint(grid->horizontalSpacing(), grid->verticalSpacing()));
        else
            layout->setProperty(kBaseSpacing, QPoint(layout->spacing(), layout->spacing()));
    }
    const QRect margins = layout->property(kBaseMargins).toRect();
    layout->setContentsMargins(scaled(margins.x(), scale), scaled(margins.y(), scale),
                               scaled(margins.width(), scale), scaled(margins.height(), scale));
    const QPoint spacing = layout->property(kBaseSpacing).toPoint();
    if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        grid->setHorizontalSpacing(scaled(spacing.x(), scale));
        grid->setVerticalSpacing(scaled(spacing.y(), scale));
    } else if (spacing.x() >= 0) {
        layout->setSpacing(scaled(spacing.x(), scale));
    }
}

void scaleWidths(QWidget *widget, qreal scale)
{
    if (!widget->property(kBaseWidths).isValid())
        widget->setProperty(kBaseWidths, QPoint(widget->minimumWidth(), widget->maximumWidth()));
    const QPoint widths = widget->property(kBaseWidths).toPoint();
    widget->setMinimumWidth(scaled(widths.x(), scale));
    widget->setMaximumWidth(widths.y() >= QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX
                                                          : scaled(widths.y(), scale));
}

// The height a widget needs at width, word-wrapped texts included.
int heightAt(const QWidget *widget, int width)
{
    const int forWidth = widget->hasHeightForWidth() ? widget->heightForWidth(width) : -1;
    return std::max(forWidth, widget->sizeHint().height());
}

} // namespace

QWidget *StationWindow::visibleCard() const
{
    return showsPledgeForm() ? fForm->pledgeCard : fForm->formCard;
}

int StationWindow::cardWidth(QSize screen) const
{
    const QWidget *card = visibleCard();
    const int least = std::max(card->minimumWidth(), card->minimumSizeHint().width());
    if (!fPortrait)
        return least;
    const int margin = fForm->formTabLayout->contentsMargins().left();
    return std::max(least, std::min(card->maximumWidth(), screen.width() - 2 * margin));
}

void StationWindow::applyScale(qreal scale, qreal space)
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QSize available = screen ? screen->availableSize() : size();
    const bool portrait = available.height() > available.width();
    if (!qFuzzyCompare(scale, fScale) || !qFuzzyCompare(space, fSpace) || portrait != fPortrait) {
        fScale = scale;
        fSpace = space;
        fPortrait = portrait;
        setStyleSheet(scaledStyleSheet(fBaseStyle, scale));
        QList<QLayout *> layouts{fForm->formTabLayout, fForm->folderTabLayout};
        for (QWidget *widget : fForm->_myNSTabView->findChildren<QWidget *>()) {
            if (widget->layout() && widget != fKeyboard && !fKeyboard->isAncestorOf(widget) &&
                widget != fFormColumn && widget != fScroll->widget())
                layouts.append(widget->layout());
        }
        for (QLayout *layout : std::as_const(layouts)) {
            scaleLayout(layout, scale * space);
            for (QLayout *inner : layout->findChildren<QLayout *>())
                scaleLayout(inner, scale * space);
        }
        for (const auto &[spacer, size] : std::as_const(fSpacers))
            spacer->changeSize(
                scaled(size.width(), scale * space), scaled(size.height(), scale * space),
                spacer->sizePolicy().horizontalPolicy(), spacer->sizePolicy().verticalPolicy());
        for (QWidget *card :
             {static_cast<QWidget *>(fForm->formCard), static_cast<QWidget *>(fForm->pledgeCard),
              static_cast<QWidget *>(fForm->folderCard)})
            scaleWidths(card, scale);
        fForm->formTabLayout->setDirection(portrait ? QBoxLayout::TopToBottom
                                                    : QBoxLayout::LeftToRight);
        fFormColumn->layout()->setSpacing(fForm->formTabLayout->spacing() / 2);
        fKeyboard->setScale(std::min(scale, kLargestKeyboardScale));
        for (QWidget *widget : fForm->_myNSTabView->findChildren<QWidget *>())
            widget->ensurePolished();
    }

    // The form's column: its own width beside the photo, the screen's width under it.
    const QSize room = tabRoom(available);
    const int margin = fForm->formTabLayout->contentsMargins().left();
    const int spacing = fForm->formTabLayout->spacing();
    const int width = cardWidth(room);
    const int cardHeight = heightAt(visibleCard(), std::min(width, visibleCard()->maximumWidth()));
    const int keyboardHeight =
        fKeyboard->isHidden() ? 0
                              : fKeyboard->sizeHint().height() + fFormColumn->layout()->spacing();
    const int photoLeast = portrait ? room.height() / 4 : room.width() / 4;
    int formRoom = room.height() - 2 * margin - keyboardHeight;
    if (portrait)
        formRoom -= photoLeast + spacing;
    const bool scrolls = cardHeight > formRoom;
    const int scrollBar = scrolls ? fScroll->verticalScrollBar()->sizeHint().width() : 0;
    fScroll->setMaximumHeight(cardHeight);
    fScroll->setMinimumHeight(std::max(0, std::min(cardHeight, formRoom)));
    fScroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int columnWidth = portrait ? room.width() - 2 * margin : width + scrollBar;
    fFormColumn->setFixedWidth(columnWidth);
    if (portrait)
        fFormColumn->setFixedHeight(std::min(cardHeight, std::max(0, formRoom)) + keyboardHeight);
    else
        fFormColumn->setMinimumHeight(0), fFormColumn->setMaximumHeight(QWIDGETSIZE_MAX);
    fKeyboard->setFixedWidth(std::min(columnWidth, fKeyboard->maximumWidth()));
}

bool StationWindow::fitsAsLaidOut(QSize available)
{
    // The estimate above works from the card's size hints; the layout itself has the last word.
    if (!isVisible())
        return true;
    layout()->invalidate();
    layout()->activate();
    const QSize least = minimumSizeHint();
    return least.width() <= available.width() && least.height() <= available.height() &&
           fScroll->widget()->height() <= fScroll->viewport()->height();
}

QSize StationWindow::tabRoom(QSize available) const
{
    // What the window draws around the page: the tab view's frame and its hidden bar.
    const QSize pages =
        fForm->formTab->minimumSizeHint().expandedTo(fForm->folderTab->minimumSizeHint());
    const QSize chrome = minimumSizeHint() - pages;
    return available - chrome.expandedTo(QSize(0, 0));
}

QSize StationWindow::neededSize(QSize screen) const
{
    const int margin = fForm->formTabLayout->contentsMargins().left();
    const int spacing = fForm->formTabLayout->spacing();
    const int width = cardWidth(screen);
    const int cardHeight = heightAt(visibleCard(), std::min(width, visibleCard()->maximumWidth()));
    const int keyboardHeight =
        fKeyboard->isHidden() ? 0
                              : fKeyboard->sizeHint().height() + fFormColumn->layout()->spacing();
    if (fPortrait)
        return {2 * margin + width, 3 * margin + screen.height() / 4 + cardHeight + keyboardHeight};
    return {2 * margin + spacing + screen.width() / 4 + width,
            2 * margin + cardHeight + keyboardHeight};
}

void StationWindow::fitToScreen()
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The kiosk window is full screen: it covers the panels, so their room is the form's too.
    const QSize room = screen->size();
    // The same screen, form and keyboard as at the last fit: nothing to do.
    // (A marked field's hint takes a line of the form's height.)
    const QString inputs = QStringLiteral("%1x%2 %3 %4 %5 %6 %7")
                               .arg(room.width())
                               .arg(room.height())
                               .arg(screen->physicalDotsPerInch())
                               .arg(showsPledgeForm())
                               .arg(fKeyboard->isHidden())
                               .arg(isVisible())
                               .arg(fMarkedTexts.size());
    if (inputs == fFitInputs)
        return;
    fFitInputs = inputs;
    const bool portrait = room.height() > room.width();
    const qreal longSide = portrait ? room.height() : room.width();
    const qreal shortSide = portrait ? room.width() : room.height();
    const qreal dpi = OnScreenKeyboardRules::saneDpi(screen->physicalDotsPerInch());
    const qreal least = OnScreenKeyboardRules::thumbInPixels(dpi) / kSmallestDesignTarget;
    qreal scale = std::max(least, std::min(longSide / kDesignLong, shortSide / kDesignShort));
    // A screen too short for the design loses the room around the controls first, then the
    // controls shrink, never below 9 mm.
    qreal space = 1;
    // Each try guesses the next from how far the last one overshot, so a few restyles do.
    for (int tries = 0; tries < kMostTries; ++tries) {
        applyScale(scale, space);
        const QSize tab = tabRoom(room);
        const QSize need = neededSize(tab);
        const bool estimateFits = need.width() <= tab.width() && need.height() <= tab.height();
        if (estimateFits && fitsAsLaidOut(room))
            break;
        const qreal ratio =
            estimateFits
                ? kShrinkStep
                : std::min({qreal(tab.width()) / std::max(1, need.width()),
                            qreal(tab.height()) / std::max(1, need.height()), kShrinkStep});
        if (space > kLeastSpace)
            space = std::max(kLeastSpace, space * ratio * ratio);
        else if (scale > least)
            scale = std::max(least, scale * ratio);
        else
            break;
    }
    // The estimate errs on the safe side: a scroll bar with nothing to scroll goes, when the
    // form still fits without it.
    if (isVisible() && fScroll->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn &&
        fitsAsLaidOut(room)) {
        const int bar = fScroll->verticalScrollBar()->sizeHint().width();
        const int column = fFormColumn->width();
        const int keys = fKeyboard->width();
        fScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (!fPortrait) {
            fFormColumn->setFixedWidth(column - bar);
            if (keys > column - bar)
                fKeyboard->setFixedWidth(column - bar);
        }
        if (!fitsAsLaidOut(room)) {
            fScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            if (!fPortrait) {
                fFormColumn->setFixedWidth(column);
                fKeyboard->setFixedWidth(keys);
            }
        }
    }
    // Even the smallest drawing is too tall: the form scrolls in whatever height is left.
    if (!fitsAsLaidOut(room)) {
        const int excess = std::max(0, minimumSizeHint().height() - room.height());
        fScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        fScroll->setMinimumHeight(std::max(0, fScroll->minimumHeight() - excess));
        if (!fPortrait)
            fFormColumn->setFixedWidth(cardWidth(room) +
                                       fScroll->verticalScrollBar()->sizeHint().width());
    }
    // The window follows its smaller least size only when asked; it never stays larger than
    // its screen.
    layout()->activate();
    const QRect available = screen->geometry();
    if (isVisible() && !available.contains(geometry()))
        setGeometry(geometry().intersected(available).isEmpty()
                        ? available
                        : QRect(geometry().topLeft(), geometry().size().boundedTo(available.size()))
                              .intersected(available));
    diagDebug(QStringLiteral("Station form drawn at scale %1 for a %2 x %3 screen (%4)")
                  .arg(fScale, 0, 'f', 3)
                  .arg(room.width())
                  .arg(room.height())
                  .arg(fPortrait ? QStringLiteral("portrait") : QStringLiteral("landscape")));
    scheduleLayoutReport();
}

void StationWindow::scheduleFit(bool again)
{
    if (again)
        fFitAgain = true;
    if (fFitPending)
        return;
    fFitPending = true;
    QTimer::singleShot(0, this, [this] {
        fFitPending = false;
        if (fFitAgain)
            fFitInputs.clear();
        fFitAgain = false;
        fitToScreen();
    });
}

bool StationWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        // Drawn for its screen before its first frame; again later only if the screen or what
        // is on show changed meanwhile.
        fitToScreen();
        scheduleFit();
        break;
    case QEvent::ScreenChangeInternal:
        scheduleFit();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        scheduleLayoutReport();
        break;
    default:
        break;
    }
    return RENVIX_Window::event(event);
}

void StationWindow::scheduleLayoutReport()
{
    if (fReportPending || !isVisible())
        return;
    fReportPending = true;
    QTimer::singleShot(0, this, [this] {
        fReportPending = false;
        reportLayout();
    });
}

void StationWindow::reportLayout()
{
    if (!isVisible() || fForm->_myNSTabView->currentWidget() != fForm->formTab)
        return;
    const auto place = [](const QWidget *widget) {
        const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
        return QStringLiteral("%1,%2,%3,%4")
            .arg(topLeft.x())
            .arg(topLeft.y())
            .arg(widget->width())
            .arg(widget->height());
    };
    QStringList controls;
    QStringList clipped;
    for (QWidget *widget : fForm->formTab->findChildren<QWidget *>()) {
        if (!widget->isVisible() || fKeyboard->isAncestorOf(widget) ||
            widget->objectName().isEmpty())
            continue;
        const auto *label = qobject_cast<const QLabel *>(widget);
        const bool control = label || qobject_cast<const QAbstractButton *>(widget) ||
                             qobject_cast<const QLineEdit *>(widget) ||
                             qobject_cast<const QPlainTextEdit *>(widget) ||
                             widget == fForm->ibNSImageView || widget == fKeyboard;
        if (!control)
            continue;
        controls.append(widget->objectName() + u'=' + place(widget));
        // A text that does not fit its control is cut off or elided.
        bool cut = false;
        if (label && label->wordWrap())
            cut = label->height() < label->heightForWidth(label->width());
        else if (label || qobject_cast<const QAbstractButton *>(widget))
            cut = widget->width() < widget->sizeHint().width() ||
                  widget->height() < widget->minimumSizeHint().height();
        else if (widget != fForm->ibNSImageView && widget != fKeyboard)
            cut = widget->contentsRect().height() < widget->fontMetrics().height();
        if (cut)
            clipped.append(widget->objectName());
    }
    const QScreen *screen = this->screen();
    const QRect room = screen ? screen->geometry() : QRect();
    const QString report =
        QStringLiteral("Station layout: %1 form, keyboard %2, %3, scale %4, scrolls %5, clipped "
                       "%6, screen %7,%8,%9,%10, window %11: %12")
            .arg(showsPledgeForm() ? kStationFormKindPledge : kStationFormKindEmail,
                 fKeyboard->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"),
                 fPortrait ? QStringLiteral("portrait") : QStringLiteral("landscape"))
            .arg(fScale, 0, 'f', 3)
            .arg(fScroll->verticalScrollBar()->maximum() > 0 ? QStringLiteral("yes")
                 // A bar that takes room with nothing to scroll.
                 : fScroll->verticalScrollBar()->isVisible() ? QStringLiteral("bar")
                                                             : QStringLiteral("no"),
                 clipped.isEmpty() ? QStringLiteral("none") : clipped.join(u','))
            .arg(room.x())
            .arg(room.y())
            .arg(room.width())
            .arg(room.height())
            .arg(QStringLiteral("%1,%2,%3,%4")
                     .arg(geometry().x())
                     .arg(geometry().y())
                     .arg(width())
                     .arg(height()),
                 controls.join(u' '));
    if (report == fLastLayoutReport)
        return;
    fLastLayoutReport = report;
    diagDebug(report);
}

StationWindow::~StationWindow() = default;

QLabel *StationWindow::waitingPackagesLabel() const
{
    return fForm->ibWaitingPackagesLabel;
}

bool StationWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The keyboard coming or going changes the room left for the form.
    // (Its size hints are not quite its own while it comes.)
    // At once, so the window does not grow for it, and again once it has settled.
    if (watched == fKeyboard && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        fitToScreen();
        scheduleFit(true);
    }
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
    // "Don't print" means something only while the capture application is asked to print.
    fForm->ibDontPrintButton->setVisible(store.boolForKey(sPrefDoPrintQuilPackage));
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

void StationWindow::updateMobilePrompt()
{
    const QVariant setting = SettingsStore::standard().objectForKey(sPrefMobileRegion);
    const std::optional<QString> region = EntryRules::mobileRegion(setting);
    if (!region)
        diagWarning(QStringLiteral("prefMobileRegion [%1] is no region the station knows: mobile "
                                   "numbers are checked as in %2")
                        .arg(SettingValue::toString(setting), EntryRules::kDefaultMobileRegion));
    const std::optional<EntryRules::MobilePrompt> prompt =
        EntryRules::regionalMobilePrompt(region.value_or(EntryRules::kDefaultMobileRegion));
    for (QLineEdit *field : {fForm->ibMobileTextField, fForm->ibBrindleMobileTextField}) {
        field->setPlaceholderText(prompt ? prompt->placeholder
                                         : field->property(kOwnPlaceholder).toString());
        const QString description =
            prompt ? prompt->description : field->property(kOwnDescription).toString();
        // A marked field keeps its hint after the new description, and the description its
        // mark goes back to is the new one.
        const QString hint = isMarked(field)
                                 ? field->accessibleDescription().mid(
                                       field->property(kPlainDescription).toString().size())
                                 : QString();
        if (field->property(kPlainDescription).isValid())
            field->setProperty(kPlainDescription, description);
        field->setAccessibleDescription(description + hint);
    }
}

void StationWindow::updateStaffControls()
{
    const SettingsStore &store = SettingsStore::standard();
    const bool lockedDown = store.boolForKey(sPrefKioskLockdown);
    fForm->ibResetBrindleTextButton->setVisible(!lockedDown);
    fForm->ibResetBrindleTextButton2->setVisible(!lockedDown);
    fForm->ibLoadPreviousBrindleInfoButton->setVisible(
        !lockedDown && !store.dictionaryForKey(sPrefPreviousBrindleInfo).isEmpty());
}

namespace {

const char *const kRefused = "refused";

void setRefused(QWidget *field, bool refused)
{
    if (field->property(kRefused).toBool() == refused)
        return;
    field->setProperty(kRefused, refused);
    // The style's rule for the property holds only once the field is polished again.
    field->style()->unpolish(field);
    field->style()->polish(field);
    field->update();
}

} // namespace

void StationWindow::markField(QWidget *field, const QString &hint)
{
    QLabel *line = fieldHint(field);
    if (!line)
        return;
    const auto *edit = qobject_cast<const QLineEdit *>(field);
    fMarkedTexts.insert(field, edit ? edit->text()
                                    : static_cast<const QPlainTextEdit *>(field)->toPlainText());
    setRefused(field, true);
    line->setText(hint);
    line->show();
    // A screen reader says what to change with the field, not only where the line sits.
    if (!field->property(kPlainDescription).isValid())
        field->setProperty(kPlainDescription, field->accessibleDescription());
    field->setAccessibleDescription(field->property(kPlainDescription).toString() +
                                    QStringLiteral(". ") + hint);
    diag(QStringLiteral("Field marked: %1: %2").arg(field->objectName(), hint));
    fitToScreen();
}

void StationWindow::unmarkField(QWidget *field)
{
    if (!fMarkedTexts.remove(field))
        return;
    setRefused(field, false);
    field->setAccessibleDescription(field->property(kPlainDescription).toString());
    if (QLabel *line = fieldHint(field)) {
        line->hide();
        line->clear();
    }
    diag(QStringLiteral("Field mark taken off: %1").arg(field->objectName()));
    fitToScreen();
}

void StationWindow::clearFieldMarks()
{
    for (const QWidget *field : fMarkedTexts.keys())
        unmarkField(const_cast<QWidget *>(field));
}

bool StationWindow::isMarked(const QWidget *field) const
{
    return fMarkedTexts.contains(field);
}

QLabel *StationWindow::fieldHint(const QWidget *field) const
{
    return fHints.value(field);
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
QPushButton *StationWindow::cancelButtonForBrindle() const
{
    return fForm->ibCancelButtonForBrindle;
}
