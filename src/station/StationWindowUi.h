#pragma once

#include "messaging/StationUi.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

// Everything the station window's logic asks of its window. The logic reads and writes the
// settings store only; showing, enabling, focusing and alerting go through here.
class StationWindowUi : public StationUi
{
public:
    // Form: every control of the guest's form at once (both forms), locked while a submit
    // writes its package.
    enum class Control { MobileField, SubmitButton, Form };
    // FirstField and EmailField: the first field of the form on show. EmailEntryField: the
    // e-mail field of the form on show (the address list in the pledge form); MobileField: its
    // mobile number field; ConfirmEmailField: the field that repeats the address (the list).
    // The owner's, ownership and pledge fields are the pledge form's.
    enum class Field {
        FirstField,
        EmailField,
        EmailEntryField,
        MobileField,
        ConfirmEmailField,
        OwnersNameField,
        OwnershipTypeField,
        OwnershipLengthField,
        OwnersPledgeField
    };
    // Screen saver and status both keep the kiosk window above normal windows.
    enum class Level { Normal, Status, ScreenSaver };

    // The return codes of built alerts: the first added button, the second.
    static constexpr int kFirstButtonReturn = 1000;
    static constexpr int kSecondButtonReturn = 1001;
    // The return codes of one-step alerts.
    static constexpr int kDefaultReturn = 1;
    static constexpr int kAlternateReturn = 0;

    virtual void selectTab(int index) = 0;
    // A null image empties the photo view.
    virtual void setPhoto(const QImage &image) = 0;
    // The size, in device pixels, at which the photo view shows a photo.
    virtual QSize photoSize() const = 0;
    virtual void setEnabled(Control control, bool enabled) = 0;
    virtual void focus(Field field) = 0;
    // Marks a field of the form on show that an entry check refused: its border, and hint (one
    // line in plain words) under it, until the guest changes what it holds.
    virtual void markField(Field field, const QString &hint) = 0;
    // Takes every mark off both forms.
    virtual void clearFieldMarks() = 0;

    // A built alert: the buttons in order answer 1000, 1001, ...; done may be empty.
    virtual void showBuiltAlert(const QString &message, const QString &informativeText,
                                const QStringList &buttons,
                                std::function<void(int returnCode)> done) = 0;

    // Ends every alert on show or waiting whose message is message as its default button would
    // (its callback gets that answer): for an alert about a state that no longer holds.
    virtual void withdrawAlert(const QString &message) = 0;
    // The guest's turn. The confirmation that the entry went out, over the whole window with the
    // photo on show at that moment (it stays when the form is cleared under it): addresses are
    // where the photo goes; kept false says that the entry could be kept nowhere instead.
    virtual void showSentConfirmation(const QStringList &addresses, bool kept) = 0;
    virtual void endSentConfirmation() = 0;
    // "Still there?" with the seconds left before the form is cleared; goOn runs when the guest
    // answers it. Closing it runs nothing.
    virtual void showIdlePrompt(int secondsLeft, std::function<void()> goOn) = 0;
    virtual void updateIdlePrompt(int secondsLeft) = 0;
    virtual void closeIdlePrompt() = 0;
    // Whether a sheet is on show in the window, waiting for an answer.
    virtual bool sheetOnShow() const = 0;
    // handler runs at each touch, click or key anywhere in the window (its sheets included).
    virtual void setGuestActivityHandler(std::function<void()> handler) = 0;

    virtual void setHidesOnDeactivate(bool hides) = 0;
    virtual void setLevel(Level level) = 0;
    virtual bool isVisible() const = 0;
    virtual void show() = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual void moveToMainMonitor() = 0;
    virtual void hideApplication() = 0;
    virtual void setMenuBarVisible(bool visible) = 0;
    virtual void activateApplication() = 0;
};
