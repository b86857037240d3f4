#pragma once

#include "station/StationWindowUi.h"

#include <QObject>
#include <QPointer>

class QMessageBox;
class SentConfirmationView;
class StationWindow;

// The station window's operations on the real window. Alerts are window-modal message boxes
// ("sheets") over the station window, opened without blocking; each carries its own callback.
class QtStationWindowUi final : public QObject, public StationWindowUi
{
    Q_OBJECT

public:
    explicit QtStationWindowUi(StationWindow *window);

    void showErrorAlert(const QString &domain, int code, const QString &description,
                        const QString &recoverySuggestion) override;
    void showOneStepAlert(const QString &message, const QString &defaultButton,
                          const QString &alternateButton, const QString &informativeText,
                          std::function<void(int returnCode)> done) override;
    void showBuiltAlert(const QString &message, const QString &informativeText,
                        const QStringList &buttons, std::function<void(int)> done) override;
    void withdrawAlert(const QString &message) override;
    void beep() override;
    void bringToFront() override;

    void selectTab(int index) override;
    void setPhoto(const QImage &image) override;
    QSize photoSize() const override;
    void setEnabled(Control control, bool enabled) override;
    void focus(Field field) override;
    void markField(Field field, const QString &hint) override;
    void clearFieldMarks() override;
    void showSentConfirmation(const QStringList &addresses, bool kept) override;
    void endSentConfirmation() override;
    void showIdlePrompt(int secondsLeft, std::function<void()> goOn) override;
    void updateIdlePrompt(int secondsLeft) override;
    void closeIdlePrompt() override;
    bool sheetOnShow() const override;
    void setGuestActivityHandler(std::function<void()> handler) override;
    void setHidesOnDeactivate(bool hides) override;
    void setLevel(Level level) override;
    bool isVisible() const override;
    void show() override;
    void makeKeyAndOrderFront() override;
    void moveToMainMonitor() override;
    void hideApplication() override;
    void setMenuBarVisible(bool visible) override;
    void activateApplication() override;

private:
    // The control of field in the form on show.
    QWidget *fieldWidget(Field field) const;
    QMessageBox *newSheet(const QString &message, const QString &informativeText);
    // The form takes input only while it is the page on show and not locked; the keyboard
    // focus (focused: where it was) follows the page on show.
    void updateFormPage(QWidget *focused);

    bool eventFilter(QObject *watched, QEvent *event) override;

    QPointer<StationWindow> fWindow;
    QPointer<SentConfirmationView> fConfirmation;
    QPointer<QMessageBox> fIdlePrompt;
    std::function<void()> fIdleGoOn;
    std::function<void()> fActivity;
    bool fHidesOnDeactivate = false;
    bool fFormLocked = false;
};
