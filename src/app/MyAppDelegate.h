#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class DistributedNotificationCenter;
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

    void bringSelfAppToFront();
    // A window of the station became key or main: noted in a diagnostic line only.
    void handleNSWindowDidBecomeKey(const QWindow *window);

    void setStationUi(StationUi *ui);
    StationUi *stationUi() const;

    // Delay before the start-up folder-path request, in milliseconds.
    static constexpr int kAutoSyncDelayMs = 5000;

signals:
    // The local notification "notification_OpenNewFile": the photo path as text, or an invalid
    // QVariant when the hand-off had no usable photo. Delivered synchronously inside the
    // hand-off handler, after the settings are written.
    void notification_OpenNewFile(const QVariant &photoPath);

private:
    void storeFolder(const QString &path);

    DistributedNotificationCenter *fCenter;
    StationUi *fUi;
    bool fObserving = false;
};
