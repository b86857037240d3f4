#pragma once

#include "windows/RENVIX_Window.h"

#include <QHash>
#include <QString>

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
class QScrollArea;
class QSpacerItem;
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
    // The keyboard for touch screens under the form (hidden unless "prefOnScreenKeyboard"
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
    QPushButton *cancelButtonForBrindle() const;

    // Marks field (a field of either form) as refused by an entry check: its border, and hint
    // in the line under it, until what the field holds changes. The form is fitted again for
    // the line.
    void markField(QWidget *field, const QString &hint);
    void clearFieldMarks();
    bool isMarked(const QWidget *field) const;
    // The line under field that shows its mark's hint, or null for a field that has none.
    QLabel *fieldHint(const QWidget *field) const;

    // The first field of the form on show: where a guest starts typing.
    QWidget *firstField() const;

    // The scale the form is drawn at on the window's screen (1 at 1920 x 1080), and whether the
    // photo stands above the form (a portrait screen) rather than beside it.
    qreal layoutScale() const { return fScale; }
    bool isPortraitLayout() const { return fPortrait; }
    // The scroll area around the form, the last resort of a screen too short for it.
    QScrollArea *formScrollArea() const { return fScroll; }
    // Fits the form tab to the window's screen now, as it does by itself whenever the screen,
    // the form or the keyboard changes.
    void fitToScreen();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    // The window manager's close asks for the operator PIN first when one is set.
    void closeEvent(QCloseEvent *event) override;

private:
    // The confirmation field shows only while a confirmation is asked for, the opt-in box only
    // while the choice is offered, "Don't print" only while printing is.
    void updateOptionalFields();
    // Shows the form that "prefStationFormKind" names.
    void updateFormKind();
    // The pledge form's staff buttons are not on the guest's form while "prefKioskLockdown" is
    // on (the preferences have them); "Load the previous entries" only while there are some.
    void updateStaffControls();
    // The mobile fields say what "prefMobileRegion" expects: the interface description's texts
    // for the US, the region's example number for another region.
    void updateMobilePrompt();
    void unmarkField(QWidget *field);
    void addOnScreenKeyboard();
    // Redraws the form at scale (style sheet lengths and card widths; layout margins and
    // spacings at scale times space) and places the photo and the form for the screen's
    // orientation.
    void applyScale(qreal scale, qreal space);
    // The room the form tab needs at the scale applied: the form and the keyboard in full, and
    // the photo's least share.
    QSize neededSize(QSize screen) const;
    // The room the form tab has on a screen of the size available.
    QSize tabRoom(QSize available) const;
    bool fitsAsLaidOut(QSize available);
    // Fits once the events in hand are done; again even when nothing it looks at changed.
    void scheduleFit(bool again = false);
    QWidget *visibleCard() const;
    // The width the form card on show takes: its least beside the photo, up to its widest
    // under it.
    int cardWidth(QSize screen) const;
    // One diagnostic line with every visible control of the form tab and its place on the
    // screen, written once the layout settled after a change.
    void scheduleLayoutReport();
    void reportLayout();

    std::unique_ptr<Ui::NewMainWindow> fForm;
    SettingsBinder *fBinder = nullptr;
    OnScreenKeyboard *fKeyboard = nullptr;
    QScrollArea *fScroll = nullptr;
    QWidget *fFormColumn = nullptr;
    QString fBaseStyle;
    qreal fScale = 0;
    qreal fSpace = 0;
    bool fPortrait = false;
    bool fFitPending = false;
    bool fFitAgain = false;
    bool fReportPending = false;
    QString fLastLayoutReport;
    QString fFitInputs;
    // Each field's hint line, and what a marked field held when it was marked.
    QHash<const QWidget *, QLabel *> fHints;
    QHash<const QWidget *, QString> fMarkedTexts;
    // The design's size of each fixed spacer in the form tab, drawn at scale 1.
    QList<QPair<QSpacerItem *, QSize>> fSpacers;
};
