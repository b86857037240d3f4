// The contrast arithmetic every legibility check rests on, and placeholders that stay legible
// through what a style sheet does to their field.

#include "windows/Accessibility.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

// Tests contrast from the bare formula up to live widgets. The ratio function is held to known
// values, then serves as the measure for a placeholder colour worked out from text and ground, and
// last for the palettes of two real fields that are styled, restyled and disabled. A wrong ratio
// therefore spoils the later verdicts too, so look at this test first when several fail.
TEST(Accessibility, ContrastRatiosAreTheWcagOnes)
{
    struct Case
    {
        const char *text;
        const char *background;
        double ratio;
    };
    // Reference values of the WCAG 2 formula.
    const Case cases[] = {
        {"#000000", "#ffffff", 21.0},   {"#ffffff", "#000000", 21.0}, {"#777777", "#ffffff", 4.48},
        {"#767676", "#ffffff", 4.54},   {"#2563eb", "#ffffff", 5.17}, {"#123456", "#123456", 1.0},
        {"#80000000", "#ffffff", 4.00}, // half-transparent black is painted as #7f7f7f
    };
    // Black on white works out as (1 + 0.05) / (0 + 0.05) = 21. The translucent case needs the
    // text blended over its ground first: channel 127 has a luminance of about 0.212, and 1.05 /
    // 0.262 gives 4.00, where unblended black would give 21.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " on " + c.background);
        EXPECT_NEAR(Accessibility::contrastRatio(QColor(QLatin1String(c.text)),
                                                 QColor(QLatin1String(c.background))),
                    c.ratio, 0.01);
    }
}

TEST(Accessibility, APlaceholderIsLighterThanTheTextButAboveTheFloor)
{
    // Dark and translucent text colours, and one too light to be read at all.
    for (const char *text : {"#111827", "#000000", "#4b5563", "#80111827", "#d1d5db"}) {
        for (const char *background : {"#ffffff", "#f9fafb", "#f3f4f6", "#efefef", "#15181d"}) {
            SCOPED_TRACE(std::string(text) + " on " + background);
            QColor ink{QLatin1String(text)};
            // The yardstick is the text colour at full opacity, while the function below is handed
            // the colour with its own alpha.
            ink.setAlpha(255);
            const QColor ground{QLatin1String(background)};
            const QColor placeholder =
                Accessibility::legiblePlaceholder(QColor(QLatin1String(text)), ground);
            const double ratio = Accessibility::contrastRatio(placeholder, ground);
            EXPECT_GE(ratio, Accessibility::kMinimumTextContrast);
            // A legible text colour only gets lighter.
            const double inkRatio = Accessibility::contrastRatio(ink, ground);
            // "Lighter" is measured as less contrast, so it also holds on the dark ground. #d1d5db
            // on white has only about 1.47, below the floor, so its placeholder must gain contrast
            // and this comparison is skipped. The 0.1 leaves out inks so near the floor that there
            // is hardly room to lighten them.
            if (inkRatio >= Accessibility::kMinimumTextContrast + 0.1) {
                EXPECT_LT(ratio, inkRatio);
            }
        }
    }
}

TEST(Accessibility, PlaceholdersStayLegibleThroughStyleSheetChanges)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *line = new QLineEdit;
    auto *lines = new QPlainTextEdit;
    line->setPlaceholderText(QStringLiteral("name@example.com"));
    lines->setPlaceholderText(QStringLiteral("I pledge to…"));
    layout->addWidget(line);
    layout->addWidget(lines);
    // A style sheet paints placeholders in the text colour at half its opacity.
    window.setStyleSheet(QStringLiteral("QLineEdit, QPlainTextEdit { color: #111827;"
                                        " background-color: #f9fafb; }"
                                        "QLineEdit:disabled { color: #4b5563; }"));
    // Called once; the checks after the later style and state changes rely on this one call.
    Accessibility::keepPlaceholdersLegible(&window);
    window.show();
    const auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        for (QWidget *field : {static_cast<QWidget *>(line), static_cast<QWidget *>(lines)}) {
            // All three groups are read whatever state the field is in, so a colour missing from a
            // group shows up before the field ever enters that state.
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                const QPalette &palette = field->palette();
                EXPECT_GE(
                    Accessibility::contrastRatio(palette.color(group, QPalette::PlaceholderText),
                                                 palette.color(group, QPalette::Base)),
                    Accessibility::kMinimumTextContrast)
                    << field->metaObject()->className() << " group " << group;
            }
        }
    };
    check("polished");
    // The appended rule has the same specificity as the first and comes later, so it wins for the
    // line edit; the plain text edit keeps its old colour.
    window.setStyleSheet(window.styleSheet() + QStringLiteral("QLineEdit { color: #374151; }"));
    QApplication::processEvents();
    check("restyled");
    // No events are processed before the next check, so the disabled colours must be right as soon
    // as setEnabled() returns.
    line->setEnabled(false);
    check("disabled");
}
