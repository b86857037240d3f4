/*
 * Stands in for the station's user interface: alerts, sheets, beeps and calls to the front are
 * stored or counted in public members, and nothing is displayed. A test reads those members and
 * resets them itself between cases.
 */
#pragma once

#include "messaging/StationUi.h"

#include <QList>
#include <QString>

#include <functional>

// Records what the handlers show, and lets a test answer the sheets.
class FakeStationUi final : public StationUi
{
public:
    struct ErrorAlert
    {
        QString domain;
        int code = 0;
        QString description;
        QString suggestion;
    };
    struct Sheet
    {
        QString message, defaultButton, alternateButton, informativeText;
        std::function<void(int)> done;
    };

    void showErrorAlert(const QString &domain, int code, const QString &description,
                        const QString &suggestion) override
    {
        errors.append({domain, code, description, suggestion});
    }
    void showOneStepAlert(const QString &message, const QString &defaultButton,
                          const QString &alternateButton, const QString &informativeText,
                          std::function<void(int)> done) override
    {
        // The callback is kept and not called, so the sheet counts as open until the test calls
        // done with the number of the chosen button.
        sheets.append({message, defaultButton, alternateButton, informativeText, std::move(done)});
    }
    void beep() override { ++beeps; }
    void bringToFront() override { ++fronts; }

    QList<ErrorAlert> errors;
    QList<Sheet> sheets;
    int beeps = 0;
    int fronts = 0;
};
