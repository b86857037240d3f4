#pragma once

#include <QColor>

class QWidget;

// What keeps the station's windows usable with the keyboard alone, with a screen reader and at
// arm's length: shared by every window, sheet and panel the station shows.
namespace Accessibility {

// The WCAG contrast floor for body text.
inline constexpr double kMinimumTextContrast = 4.5;

// WCAG 2 relative luminance of an opaque colour (0 black to 1 white).
double relativeLuminance(const QColor &color);
// WCAG 2 contrast ratio (1 to 21) of text over background; a translucent text colour is first
// blended over the background, as it is painted.
double contrastRatio(const QColor &text, const QColor &background);
// The colour on the way from text (taken as opaque) to background that is as light as a
// placeholder should look (half way) but never below the contrast floor against background; a
// text colour that is itself below the floor is replaced by black or white first.
QColor legiblePlaceholder(const QColor &text, const QColor &background);

// Return or Enter on a focused push button under root presses it, as Space does, also for the
// buttons that are not the window's default (whose Return would otherwise go to the default
// button or nowhere). Buttons added to root later are not covered: call again.
void pressButtonsWithReturn(QWidget *root);
// The placeholder texts of the text fields under root stay at the contrast floor against their
// field's background in every colour group, whatever a style sheet makes of them.
void keepPlaceholdersLegible(QWidget *root);

} // namespace Accessibility
