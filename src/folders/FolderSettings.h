#pragma once

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <type_traits>

class QFileDialog;
class QWidget;

// A folder setting is three settings: its path, its alias record and a valid flag. The
// folder-parameter dictionary names them: sPrefFolderNameKey, sPrefFolderAliasDataKey and
// sPrefFolderNameIsValidKey (util/QuilExtras.h) map to the three settings key texts.

// True when the folder setting is usable. An existing folder at the path answers true and
// changes nothing. Otherwise the alias record decides: found, the path setting takes the found
// path and the flag becomes true (the record itself is kept); not found, or no path at all, the
// answer is false (and with a path, the flag becomes false).
bool validateFolderPrefWithParam(const QVariantMap &parameters);

// ---- The folder chooser ------------------------------------------------------------------------
//
// The open-panel parameter dictionary is the folder-parameter dictionary plus:
//   sPanelMessageKey    text shown in the chooser (its title)
//   sPanelPromptKey     text of the confirm button
//   sPanelSenderKey     the control that asked (QVariant::fromValue of a QWidget pointer); the
//                       chooser is window-modal on that control's window
//   sPanelDelegateKey   the controller that receives the end (QVariant::fromValue of a QObject
//                       pointer)
//   sPanelDidEndSelKey  the controller's end operation, a FolderChooser::EndOperation made by
//                       FolderChooser::endOperation() from the controller and its member
//                       function, so that a controller without an end operation of the right
//                       signature does not compile:
//                           void openPanelDidEnd(QFileDialog *panel, int returnCode,
//                                                const QVariant &contextInfo);
//                       It is called once, on the main thread, with returnCode 1 for the confirm
//                       button and 0 for cancel, and the whole parameter dictionary (as a
//                       QVariantMap) as contextInfo. The panel is deleted after the call.
namespace FolderChooser {

inline constexpr int kReturnCodeOK = 1;
inline constexpr int kReturnCodeCancel = 0;

// A reference to a controller's end operation, as the open-panel parameters carry it.
using EndOperation =
    std::function<void(QFileDialog *panel, int returnCode, const QVariant &contextInfo)>;

// The end operation of controller; it does nothing once the controller is gone.
template<class Controller>
EndOperation endOperation(Controller *controller,
                          void (Controller::*operation)(QFileDialog *, int, const QVariant &))
{
    static_assert(std::is_base_of_v<QObject, Controller>, "a controller is a QObject");
    return [guard = QPointer<Controller>(controller), operation](QFileDialog *panel, int returnCode,
                                                                 const QVariant &contextInfo) {
        if (guard)
            (guard.data()->*operation)(panel, returnCode, contextInfo);
    };
}

// Normal: an ordinary window, so the chooser can come above it. Status: above normal windows
// (Qt::WindowStaysOnTopHint), where the kiosk window lives.
enum class WindowLevel { Normal, Status };

// Sets the level of widget's top-level window, in place when it is already on screen.
void setWindowLevel(QWidget *widget, WindowLevel level);

// The folder-parameter dictionary of the for-web-upload folder.
QVariantMap forWebUploadFolderParameters();

// The open-panel parameter dictionary of the for-web-upload folder chooser, with its message and
// prompt, for controller and its end operation.
QVariantMap forWebUploadFolderPanelParameters(QObject *controller, QWidget *sender,
                                              EndOperation didEnd);

// The same for a controller whose end operation is its openPanelDidEnd().
template<class Controller>
QVariantMap forWebUploadFolderPanelParameters(Controller *controller, QWidget *sender)
{
    return forWebUploadFolderPanelParameters(
        controller, sender, endOperation(controller, &Controller::openPanelDidEnd));
}

} // namespace FolderChooser

Q_DECLARE_METATYPE(FolderChooser::EndOperation)

// Opens the folder chooser and returns at once; the answer comes later through the delegate's
// end operation. It starts in the folder the path setting names when that folder exists. Bad
// parameters (no delegate, no end operation) open nothing: diagnostic line only.
void doNSOpenPanelWithParameters(const QVariantMap &parameters);

// The end of a folder chooser that every window controller shares: with the confirm code, stores
// the chosen folder's triple (path, valid flag true, alias record) under the keys that
// contextInfo names; any other code changes nothing. In every case the controller's window is
// then raised to the status level through setWindowLevel (the window-level seam of the
// controller) or directly on window.
void doOpenPanelDidEnd(QFileDialog *panel, int returnCode, const QVariant &contextInfo,
                       const std::function<void(FolderChooser::WindowLevel)> &setWindowLevel);
void doOpenPanelDidEnd(QFileDialog *panel, int returnCode, const QVariant &contextInfo,
                       QWidget *window);
