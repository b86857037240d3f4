/*
 * Checks a stored folder setting, follows the folder through its alias data when it is no longer
 * in place, and runs the chooser that sets a new one. A parameter map ties the steps together: it
 * names the settings keys for path, alias data and validity, and for a chooser also carries
 * delegate, texts, sender and end operation. doNSOpenPanelWithParameters() returns while the
 * dialog is still open and later hands the same map to the end operation, from which
 * doOpenPanelDidEnd() can read where to store the choice.
 */
#include "folders/FolderSettings.h"

#include "folders/MyAliasKit.h"
#include "logging/Diagnostics.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "util/QuilExtras.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// The type is tested first because toString() would also convert a number, and 5 would pass as the
// path "5".
QString textValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Text would convert to bytes too, so only a real byte array is taken as alias data.
QByteArray dataValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

} // namespace

// True when the stored path is a folder or the alias data led to a new path. The validity flag is
// written only once the alias data has been tried; the two earlier returns leave it as it was.
bool validateFolderPrefWithParam(const QVariantMap &parameters)
{
    const QString pathKey = textValue(parameters.value(sPrefFolderNameKey));
    const QString aliasKey = textValue(parameters.value(sPrefFolderAliasDataKey));
    const QString validKey = textValue(parameters.value(sPrefFolderNameIsValidKey));
    SettingsStore &store = SettingsStore::standard();

    // A value that is not text counts as no path.
    const QString path = pathKey.isEmpty() ? QString() : textValue(store.objectForKey(pathKey));
    if (path.isEmpty()) {
        diag(QStringLiteral("Inside validateFolderPrefWithParam => no folder set under [%1]")
                 .arg(pathKey));
        return false;
    }
    // A plain file at the path fails this test too and goes on to the alias data.
    if (QFileInfo(path).isDir())
        return true;

    const QByteArray aliasData =
        aliasKey.isEmpty() ? QByteArray() : dataValue(store.objectForKey(aliasKey));
    QString resolvedPath;
    if (!MyAliasKit::resolveAliasFromData(aliasData, &resolvedPath)) {
        diag(QStringLiteral("Inside validateFolderPrefWithParam => [%1] is not a folder and its "
                            "alias record finds nothing")
                 .arg(path));
        if (!validKey.isEmpty())
            store.setBool(false, validKey);
        return false;
    }
    diag(QStringLiteral("Inside validateFolderPrefWithParam => [%1] found again at [%2]")
             .arg(path, resolvedPath));
    if (!validKey.isEmpty())
        store.setBool(true, validKey);
    // Replaces the old path, so the next check starts from where the folder was found.
    store.setObject(resolvedPath, pathKey);
    return true;
}

namespace FolderChooser {

// Acts on the top-level window that holds the widget. Status puts it on top of others; any other
// level takes that hint away.
void setWindowLevel(QWidget *widget, WindowLevel level)
{
    if (!widget)
        return;
    QWidget *window = widget->window();
    const bool onTop = level == WindowLevel::Status;
    Qt::WindowFlags flags = window->windowFlags();
    // Already at the wanted level, so the window's flags are left untouched.
    if (flags.testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (QWindow *handle = window->windowHandle()) {
        // setWindowFlags() would hide a window on screen; the platform window takes the change
        // in place.
        window->overrideWindowFlags(flags);
        // overrideWindowFlags() changes only what the widget remembers, so the platform window
        // must be told separately.
        handle->setFlags(flags);
    } else {
        // Without a platform window nothing is on screen yet that this call could hide.
        window->setWindowFlags(flags);
    }
}

// Binds the general key names to one folder's settings; the check and the chooser know the folder
// only through such a map.
QVariantMap forWebUploadFolderParameters()
{
    return {
        {sPrefFolderNameKey, sPrefForWebUploadFolder},
        {sPrefFolderAliasDataKey, sPrefForWebUploadFolderAliasData},
        {sPrefFolderNameIsValidKey, sPrefForWebUploadFolderIsValid},
    };
}

QVariantMap forWebUploadFolderPanelParameters(QObject *controller, QWidget *sender,
                                              EndOperation didEnd)
{
    QVariantMap parameters = forWebUploadFolderParameters();
    // Stored as a plain pointer without ownership. A null controller is accepted here, but the
    // chooser then refuses to open.
    parameters.insert(sPanelDelegateKey, QVariant::fromValue<QObject *>(controller));
    parameters.insert(sPanelMessageKey, QStringLiteral("Please Select the For Web Upload Folder"));
    parameters.insert(sPanelPromptKey, QStringLiteral("Select"));
    parameters.insert(sPanelSenderKey, QVariant::fromValue<QWidget *>(sender));
    parameters.insert(sPanelDidEndSelKey, QVariant::fromValue(std::move(didEnd)));
    return parameters;
}

} // namespace FolderChooser

void doNSOpenPanelWithParameters(const QVariantMap &parameters)
{
    const QString pathKey = textValue(parameters.value(sPrefFolderNameKey));
    QObject *delegate = parameters.value(sPanelDelegateKey).value<QObject *>();
    const QString message = textValue(parameters.value(sPanelMessageKey));
    const QString prompt = textValue(parameters.value(sPanelPromptKey));
    const auto didEnd = parameters.value(sPanelDidEndSelKey).value<FolderChooser::EndOperation>();
    // The sender was stored as a QWidget pointer; QVariant converts it to QObject, and the cast
    // gives null for a missing sender.
    auto *sender = qobject_cast<QWidget *>(parameters.value(sPanelSenderKey).value<QObject *>());
    QWidget *hostWindow = sender ? sender->window() : nullptr;

    // Without both there would be nobody to receive the choice, so no dialog is made.
    if (!delegate || !didEnd) {
        diag(QStringLiteral("Inside doNSOpenPanelWithParameters => no %1; no chooser opened")
                 .arg(delegate ? QStringLiteral("end operation") : QStringLiteral("delegate")));
        return;
    }

    auto *panel = new QFileDialog(hostWindow);
    panel->setObjectName(QStringLiteral("folderChooser"));
    // The station's own dialog, so that the message, the prompt and the window levels behave the
    // same on every desktop.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    // Mode, title and label are set after the native dialog was switched off, as Qt wants that
    // option in place before other properties change.
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setWindowTitle(message);
    // An empty prompt keeps Qt's own button label.
    if (!prompt.isEmpty())
        panel->setLabelText(QFileDialog::Accept, prompt);
    const QString current =
        pathKey.isEmpty() ? QString() : textValue(SettingsStore::standard().objectForKey(pathKey));
    // A stored folder that is gone would be no use as a starting point; the dialog then opens at
    // its default place.
    if (!current.isEmpty() && QFileInfo(current).isDir())
        panel->setDirectory(current);

    // Runs long after this function has returned, so everything is captured by value. The delegate
    // may be destroyed while the dialog is open, which the QPointer notices.
    QObject::connect(panel, &QDialog::finished, panel,
                     [panel, didEnd, parameters, target = QPointer<QObject>(delegate)](int result) {
                         const int returnCode = result == QDialog::Accepted
                                                    ? FolderChooser::kReturnCodeOK
                                                    : FolderChooser::kReturnCodeCancel;
                         if (target) {
                             didEnd(panel, returnCode, QVariant(parameters));
                         } else {
                             diag(QStringLiteral("Inside doNSOpenPanelWithParameters => the "
                                                 "chooser's delegate is gone"));
                         }
                         // Deleted only after didEnd has run, since the end operation may still
                         // read the selection from the panel.
                         panel->deleteLater();
                     });
    if (hostWindow) {
        // Modal to the host window only, and returns at once.
        panel->open();
    } else {
        diag(QStringLiteral("Inside doNSOpenPanelWithParameters => no window to attach the "
                            "chooser to; it blocks the whole application"));
        // Must be set before show(), as a change of modality has no effect on a visible window.
        panel->setWindowModality(Qt::ApplicationModal);
        panel->show();
    }
}

// Stores the choice only on OK and only when the map names all three settings, so path, flag and
// alias data are written together or not at all. The window level is set after every outcome.
void doOpenPanelDidEnd(QFileDialog *panel, int returnCode, const QVariant &contextInfo,
                       const std::function<void(FolderChooser::WindowLevel)> &setWindowLevel)
{
    if (returnCode == FolderChooser::kReturnCodeOK) {
        // A null panel counts as nothing chosen.
        const QStringList chosen = panel ? panel->selectedFiles() : QStringList();
        const QString path = chosen.isEmpty() ? QString() : chosen.last();
        if (contextInfo.typeId() == QMetaType::QVariantMap) {
            const QVariantMap parameters = contextInfo.toMap();
            const QString pathKey = textValue(parameters.value(sPrefFolderNameKey));
            const QString aliasKey = textValue(parameters.value(sPrefFolderAliasDataKey));
            const QString validKey = textValue(parameters.value(sPrefFolderNameIsValidKey));
            if (path.isEmpty()) {
                diag(QStringLiteral("Inside openPanelDidEnd => no folder chosen"));
            } else if (pathKey.isEmpty() || aliasKey.isEmpty() || validKey.isEmpty()) {
                diag(QStringLiteral("Inside openPanelDidEnd => the parameters do not name the "
                                    "folder's settings; [%1] not stored")
                         .arg(path));
            } else {
                SettingsStore &store = SettingsStore::standard();
                store.setObject(path, pathKey);
                store.setBool(true, validKey);
                // Renewed along with the path; otherwise the alias data would still describe the
                // folder chosen before.
                MyAliasKit::savePath(path, aliasKey);
                diag(QStringLiteral("Inside openPanelDidEnd => [%1] stored under [%2]")
                         .arg(path, pathKey));
            }
        } else {
            diag(QStringLiteral("Inside openPanelDidEnd => no parameter dictionary; [%1] not "
                                "stored")
                     .arg(path));
        }
    } else {
        diag(QStringLiteral("Inside openPanelDidEnd => chooser cancelled (code %1)")
                 .arg(returnCode));
    }
    // Calling an empty std::function would throw, so the caller may leave it out.
    if (setWindowLevel)
        setWindowLevel(FolderChooser::WindowLevel::Status);
}

void doOpenPanelDidEnd(QFileDialog *panel, int returnCode, const QVariant &contextInfo,
                       QWidget *window)
{
    // The lambda selects the overload above. If the window is destroyed before the call, the
    // QPointer yields null and setWindowLevel() does nothing.
    doOpenPanelDidEnd(panel, returnCode, contextInfo,
                      [window = QPointer<QWidget>(window)](FolderChooser::WindowLevel level) {
                          FolderChooser::setWindowLevel(window.data(), level);
                      });
}
