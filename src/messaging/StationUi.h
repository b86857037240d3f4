#pragma once

#include <QString>

#include <functional>

// What the message handlers need of the station's window: alerts as sheets on the station window,
// the system beep and bringing the station to the front. The station window implements it; until
// it exists the null implementation does nothing visible, which is what the station shows before
// its window is up.
class StationUi
{
public:
    virtual ~StationUi() = default;

    // The platform's standard alert for an error, as a sheet on the station window: the error's
    // description as the message and its recovery suggestion as the informative text.
    virtual void showErrorAlert(const QString &domain, int code, const QString &description,
                                const QString &recoverySuggestion) = 0;

    // A one-step alert as a sheet: the default button answers 1, the alternate button 0. The
    // callback receives the answer once the sheet ends; each sheet carries its own callback.
    virtual void showOneStepAlert(const QString &message, const QString &defaultButton,
                                  const QString &alternateButton, const QString &informativeText,
                                  std::function<void(int returnCode)> done) = 0;

    virtual void beep() = 0;

    // Activates the application and makes the station window key and frontmost.
    virtual void bringToFront() = 0;
};

class NullStationUi final : public StationUi
{
public:
    void showErrorAlert(const QString &, int, const QString &, const QString &) override {}
    void showOneStepAlert(const QString &, const QString &, const QString &, const QString &,
                          std::function<void(int)>) override
    {
    }
    void beep() override {}
    void bringToFront() override {}
};
