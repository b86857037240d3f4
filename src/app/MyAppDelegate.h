#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

class DistributedNotificationCenter;
class NorvaleWindowController;
class PreferencesWindowController;
class QWindow;
class StationUi;

// The station's application delegate: start-up and termination, the inter-app message handlers
// and bringing the station to the front.
class MyAppDelegate : public QObject
{
    Q_OBJECT

public:
    // center: where distributed notifications are posted and observed (the process's default
    // centre when null); ui: the station window's alerts, beep and activation (the null
    // implementation until the window exists).
    explicit MyAppDelegate(DistributedNotificationCenter *center = nullptr, StationUi *ui = nullptr,
                           QObject *parent = nullptr);
    ~MyAppDelegate() override;

    // Once per process, before any delegate exists: the build-variant lines, the factory
    // defaults and the pruning of old log files.
    static void initialize();
    static void setupFactoryDefaults();
    // The cut-off date of the old-log pruning for now.
    static QDateTime logPruningCutOff(const QDateTime &now);

    void awakeFromNib();
    void applicationWillFinishLaunching();
    // Opening a file with the station: posts the synthesised hand-off at the next turn of the
    // event loop. Always true.
    bool applicationOpenFile(const QString &path);
    void applicationDidFinishLaunching();
    bool applicationShouldTerminate();
    void applicationWillTerminate();

    // The photo hand-off and the folder-path exchange.
    void handleDistNotification(const QString &name, const QVariantMap &userInfo);
    void getUploaderSourceFolderPath(const QObject *sender);
    void handleUploaderDistNotification(const QString &name, const QVariantMap &userInfo);
    void alertDidEnd(int returnCode, const QVariantMap &reply);

    // The station window's controller, from launch on (null before).
    NorvaleWindowController *mainWindowController() const { return _mainWindowController.get(); }

    // The main interface: the menu's actions (their shortcuts work in the kiosk window, which
    // shows no menu bar) and the start-up mode panel. Quitting and opening the preferences ask
    // for the operator PIN first when one is set.
    void ibOpenPreferences(QObject *sender);
    void requestQuit();
    // Test seam: what a granted quit does (by default QCoreApplication::quit at the next turn
    // of the event loop).
    void setTerminateForTesting(std::function<void()> terminate)
    {
        fTerminate = std::move(terminate);
    }
    // The end of the preferences sheet: orders it out; without a context (no station window to
    // return to) the station window is then made key and brought to the front.
    void didEndSheet(QWidget *sheet, int returnCode, QWidget *contextInfo);
    // The preferences window's controller, from the first showing on (null before).
    PreferencesWindowController *preferencesWindowController() const
    {
        return _preferencesWindowController.get();
    }
    void selectStartupModeButtonHit(QObject *sender);
    void closeSheet(QObject *sender);
    QMainWindow *mainMenu() const { return fMainMenu.get(); }
    QDialog *selectStartupWindow() const { return _selectStartupWindow; }
    QButtonGroup *selectionMatrix() const { return _selectionMatrix; }

    void bringSelfAppToFront();
    // A window of the station became key or main: noted in a diagnostic line only.
    void handleNSWindowDidBecomeKey(const QWindow *window);

    void setStationUi(StationUi *ui);
    StationUi *stationUi() const;

    // The return code with which the start-up mode panel ends.
    static constexpr int kCloseSheetReturn = -1002;

    // Delay before the start-up folder-path request, in milliseconds.
    static constexpr int kAutoSyncDelayMs = 5000;

private:
    void showPreferences();
    void storeFolder(const QString &path);
    void loadMainInterface();

    std::unique_ptr<NorvaleWindowController> _mainWindowController;
    // Declared after the station window's controller, so its sheet goes first.
    std::unique_ptr<PreferencesWindowController> _preferencesWindowController;
    std::unique_ptr<QMainWindow> fMainMenu;
    QPointer<QDialog> _selectStartupWindow;
    QPointer<QButtonGroup> _selectionMatrix;

    DistributedNotificationCenter *fCenter;
    StationUi *fUi;
    bool fObserving = false;
    std::function<void()> fTerminate;
    // Brings the station to the front after a hand-off. One at a time: a hand-off that arrives
    // while it runs is brought forward by it, so a flood of hand-offs sets one timer, not one each.
    QTimer *fBringToFrontTimer = nullptr;
    // The hand-offs that came while a submit wrote its package, in order: handled once the
    // guest's turn has ended.
    struct HandOff
    {
        QString name;
        QVariantMap userInfo;
    };
    QList<HandOff> fHandOffsAfterSubmit;
};
