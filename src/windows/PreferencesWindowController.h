#pragma once

#include <QFileDialog>
#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class QDialog;
class QLabel;
class QPushButton;
class QTabWidget;
class SettingsBinder;

namespace Ui {
class PreferencesWindowController;
}

// The controller of the preferences window, loaded from the interface description
// "PreferencesWindowController": pages of settings controls, each bound to its settings key in
// the description, and the actions of the for-web-upload folder and of the window itself. The
// window is shown as a sheet by the application delegate and stays loaded between showings.
class PreferencesWindowController : public QObject
{
    Q_OBJECT

public:
    // How the "Sync From Uploader" button asks the uploader for its folder: the application
    // delegate's request, given the button that asked.
    using FolderPathRequest = std::function<void(QObject *sender)>;
    // How the "Restart Station" button restarts the station: the station window's restart,
    // given the button.
    using Relaunch = std::function<void(QObject *sender)>;

    // The pledge form's staff actions, as the station window does them (each asks before it
    // acts), given the button; shown on the Pledge Texts page once set.
    struct PledgeActions
    {
        std::function<void(QObject *sender)> resetText;
        std::function<void(QObject *sender)> resetText2;
        std::function<void(QObject *sender)> loadPreviousEntries;
    };

    explicit PreferencesWindowController(FolderPathRequest requestFolderPath = {},
                                         Relaunch relaunch = {}, QObject *parent = nullptr);
    ~PreferencesWindowController() override;

    void setPledgeActions(PledgeActions actions);
    // The regions (two-letter codes) whose mobile numbers the station can take, offered for
    // "prefMobileRegion" by name, in the order of their names; until set, the United States
    // alone.
    void setMobileRegions(const QStringList &codes);
    // The line under a control (by object name) that says why its setting has no effect in the
    // settings as they are; null for a control that never has one. Hidden while it has effect.
    QLabel *noteFor(const QString &controlName) const;

    // The preferences window (a dialog, so that it can be a sheet on the station window).
    QDialog *window() const { return fWindow; }
    // The tab view that holds the settings pages.
    QTabWidget *tabView() const { return _myNSTabView; }

    // Ends the sheet of the sender's window with return code 1; a sender without a window does
    // nothing.
    void closeWindow(QObject *sender);
    // Shows the for-web-upload folder in the file manager; beeps when the setting names no
    // existing folder.
    void revealForWebFolder(QObject *sender);
    // Opens the for-web-upload folder chooser as a sheet on this window, lowered to the normal
    // level meanwhile.
    void ibClickedOnChangeForWebFolder(QObject *sender);
    void openPanelDidEnd(QFileDialog *panel, int returnCode, const QVariant &contextInfo);
    // Asks the uploader for its folder; its reply is confirmed by the operator before it is
    // stored.
    void getUploaderSourceFolderPath(QObject *sender);
    // Restarts the station, keeping its settings and the guest's entry in progress.
    void relaunchApp(QObject *sender);
    // Places the tab view horizontally centred in the window, its top edge 20 pixels below the
    // top of the window's frame.
    void adjustSelfToWindow();

    // Sizes the check boxes, the spin buttons and the combo boxes' arrows for a finger when the
    // station is worked by finger (the on-screen keyboard's rule): at least 9 mm each way at the
    // physical density of the window's screen. Otherwise the controls keep the desktop's sizes.
    // Done when the window is made and again each time it is shown. The rules are on the window's
    // own widget, so they hold wherever it is shown.
    void fitControlsToInput();
    // The same for a given answer and density (the test seam).
    void fitControlsToInput(bool fingerOperated, qreal physicalDpi);
    // Gives each page the room it asks for, within room (the screen's available size): the
    // window grows to show a page whole where it can, and a page that needs more than the
    // screen has scrolls inside its tab. Done for the window's screen whenever the window is
    // made, shown or its controls change size (as a sheet, for the room its window leaves it).
    void fitPagesInto(const QSize &room);
    // The size of a finger's target in force, in pixels; 0 while the desktop's sizes are.
    int touchTargetPixels() const { return fTouchTargetPixels; }
    // Test seam: the touch-screen check behind "prefOnScreenKeyboard" "auto".
    void setTouchScreenProbe(std::function<bool()> probe) { fTouchScreenProbe = std::move(probe); }

    // Where adjustSelfToWindow() puts the tab view, in the frame's top-down coordinates.
    static QPoint tabViewOriginInFrame(const QSize &windowFrame, const QSize &tabView);

    static constexpr int kCloseReturnCode = 1;
    static constexpr int kTabViewTopInFrame = 20;

private:
    void addPledgeButtons();
    // A note line in the row under anchor's row of its page, hidden until it has something to say.
    QLabel *addNote(QWidget *anchor);
    // Shows each note whose setting has no effect now; disables what cannot act.
    void showWhatHasNoEffect();

    std::unique_ptr<Ui::PreferencesWindowController> fForm;
    QHash<QString, QLabel *> fNotes;
    PledgeActions fPledgeActions;
    QPushButton *fResetText = nullptr;
    QPushButton *fResetText2 = nullptr;
    QPushButton *fLoadPrevious = nullptr;
    QLabel *fPreviousSection = nullptr;
    QPointer<QDialog> fWindow;
    QTabWidget *_myNSTabView = nullptr;
    SettingsBinder *fBinder = nullptr;
    FolderPathRequest fRequestFolderPath;
    Relaunch fRelaunch;
    std::function<bool()> fTouchScreenProbe;
    QString fDesktopStyleSheet;
    int fTouchTargetPixels = 0;

    bool fPageReportDue = false;

    bool eventFilter(QObject *watched, QEvent *event) override;
    // fitPagesInto() for the room the window has: its window's as a sheet, else its screen's.
    void fitPages();
    // fitPagesInto() for a window (room less its frame) or a sheet (room, the card's own).
    void fitPagesInto(const QSize &room, bool asSheet);
    // Lays the window out again from its controls' sizes as they are now.
    void refreshLayout();
    // Writes the diagnostic line of the page on show ("Preferences page shown: NAME page WxH,
    // view WxH, in sight WxH, scroll bar shown|hidden (range N), window WxH"): the page's size,
    // its scroll area's view, the part of the view that can be seen, and the window's size.
    // reportPageLater() writes it once the window has laid the page out.
    void reportPage();
    void reportPageLater();
};
