#include "app/MyAppDelegate.h"

#include "folders/MyAliasKit.h"
#include "logfiles/KVLogFileManager.h"
#include "logging/Diagnostics.h"
#include "messaging/DistributedNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "messaging/StationUi.h"
#include "settings/FactoryDefaults.h"
#include "settings/Preferences.h"
#include "settings/SettingFallbacks.h"
#include "settings/SettingsStore.h"
#include "station/NorvaleWindowController.h"
#include "station/StationWindow.h"
#include "windows/PreferencesWindowController.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

using namespace QuilMessages;

namespace {

NullStationUi &nullUi()
{
    // Static, so a pointer to it kept in fUi stays valid however long a delegate lives.
    static NullStationUi ui;
    return ui;
}

} // namespace

MyAppDelegate::MyAppDelegate(DistributedNotificationCenter *center, StationUi *ui, QObject *parent)
    : QObject(parent)
    , fCenter(center ? center : DistributedNotificationCenter::defaultCenter())
    , fUi(ui ? ui : &nullUi())
{
}

MyAppDelegate::~MyAppDelegate()
{
    // applicationWillTerminate clears fObserving, so after an orderly quit the observers are not
    // removed a second time.
    if (fObserving && fCenter)
        fCenter->removeObserver(this);
    // The members are destroyed after this body, the window controller among them; fUi must not
    // still point at its ui by then.
    fUi = &nullUi();
}

void MyAppDelegate::setStationUi(StationUi *ui)
{
    fUi = ui ? ui : &nullUi();
}

StationUi *MyAppDelegate::stationUi() const
{
    return fUi;
}

void MyAppDelegate::initialize()
{
    diag(QStringLiteral("Inside MyAppDelegate => initialize: this build is the variant without web "
                        "upload"));
    diag(QStringLiteral("Inside MyAppDelegate => initialize: diagnostic messages are NOT "
                        "redirected to a log file; they stay on standard error"));
    // Has to precede the pruning below, whose cut-off date is worked out from a setting in the
    // same store.
    setupFactoryDefaults();
    const QVariantMap options{
        {QStringLiteral("deleteSubDirectory"), true},
        {QStringLiteral("deleteImmediately"), false},
        {QStringLiteral("beforeDate"), logPruningCutOff(QDateTime::currentDateTime())},
    };
    KVLogFileManager::deleteOldLogsWithOptions(options);
}

void MyAppDelegate::setupFactoryDefaults()
{
    diag(QStringLiteral("Inside MyAppDelegate => setupFactoryDefaults"));
    FactoryDefaults::setupFactoryDefaults(SettingsStore::standard());
}

QDateTime MyAppDelegate::logPruningCutOff(const QDateTime &now)
{
    const double days = SettingFallbacks::daysToSaveLogs(SettingsStore::standard());
    // Computed in double, so part days count and long spans don't overflow an int: 1.5 days gives
    // 129,600,000 ms, and 30 days gives 2,592,000,000 ms, beyond 32 bits.
    return now.addMSecs(-static_cast<qint64>(days * 86400.0 * 1000.0));
}

void MyAppDelegate::awakeFromNib()
{
    diag(QStringLiteral("Inside MyAppDelegate => awakeFromNib"));
    // Discards any existing controller, and only applicationDidFinishLaunching makes a new one, so
    // this must run before it.
    _mainWindowController.reset();
    loadMainInterface();
    const QString version = KVLogFileManager::getCopyrightInfo();
    // An empty version leaves the stored one untouched.
    if (!version.isEmpty())
        SettingsStore::standard().setObject(version, sPrefAppVersion);
}

void MyAppDelegate::applicationWillFinishLaunching()
{
    diag(QStringLiteral("Inside MyAppDelegate => applicationWillFinishLaunching:"));
    fCenter->addObserver(this, kEmailerNotification,
                         [this](const QString &name, const QVariantMap &userInfo) {
                             handleDistNotification(name, userInfo);
                         });
    fCenter->addObserver(this, kUploaderNotification,
                         [this](const QString &name, const QVariantMap &userInfo) {
                             handleUploaderDistNotification(name, userInfo);
                         });
    fObserving = true;

    // A window becoming key or main is only noted.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
            // Qt reports a null window when the focus leaves the application.
            if (window)
                handleNSWindowDidBecomeKey(window);
        });
    }
}

void MyAppDelegate::handleNSWindowDidBecomeKey(const QWindow *window)
{
    diag(QStringLiteral("Inside MyAppDelegate => handleNSWindowDidBecomeKey: [%1]")
             .arg(window ? window->title() : QString()));
}

bool MyAppDelegate::applicationOpenFile(const QString &path)
{
    diag(QStringLiteral("Inside MyAppDelegate => application:openFile: %1").arg(path));
    // An empty path still counts as handled, but nothing is posted.
    if (path.isEmpty())
        return true;
    const QVariantMap handOff = synthesizedHandOff(path);
    QPointer<DistributedNotificationCenter> center = fCenter;
    // Posted from the event loop, after this call has returned. The timer is dropped if the
    // delegate dies first, and the guarded pointer covers a centre that has gone meanwhile.
    QTimer::singleShot(0, this, [center, handOff] {
        if (center)
            center->post(kEmailerNotification, handOff);
    });
    return true;
}

void MyAppDelegate::applicationDidFinishLaunching()
{
    diag(QStringLiteral("Inside MyAppDelegate => applicationDidFinishLaunching:"));
    SettingsStore &store = SettingsStore::standard();
    store.removeObjectForKey(sPrefConfirmEmailStringKey);

    _mainWindowController = std::make_unique<NorvaleWindowController>(fCenter);
    connect(_mainWindowController.get(), &NorvaleWindowController::submitFinished, this, [this] {
        // The queue is emptied before the replay, so a hand-off queued again during the loop lands
        // in the fresh list and waits for the next submitFinished instead of changing the list
        // being walked.
        const QList<HandOff> waiting = std::exchange(fHandOffsAfterSubmit, {});
        for (const HandOff &handOff : waiting)
            handleDistNotification(handOff.name, handOff.userInfo);
    });
    // From now on the message handlers' alerts are sheets on the station window.
    setStationUi(&_mainWindowController->ui());
    // Adding the menu's actions to the window lets their shortcuts work while it has the focus.
    if (StationWindow *window = _mainWindowController->window(); window && fMainMenu)
        window->addActions(fMainMenu->actions());
    _mainWindowController->ui().makeKeyAndOrderFront();

    if (store.boolForKey(sPrefAutoSyncWithDuriZoruvodu)) {
        QTimer::singleShot(kAutoSyncDelayMs, this,
                           [this] { getUploaderSourceFolderPath(nullptr); });
    }
}

bool MyAppDelegate::applicationShouldTerminate()
{
    diag(QStringLiteral("Inside MyAppDelegate => applicationShouldTerminate:"));
    return true;
}

void MyAppDelegate::applicationWillTerminate()
{
    diag(QStringLiteral("Inside MyAppDelegate => applicationWillTerminate:"));
    if (fObserving && fCenter)
        fCenter->removeObserver(this);
    // Tells the destructor that the observers are already gone.
    fObserving = false;
    SettingsStore::standard().synchronize();
}

void MyAppDelegate::bringSelfAppToFront()
{
    diag(QStringLiteral("Inside MyAppDelegate => bringSelfAppToFront"));
    fUi->bringToFront();
}
