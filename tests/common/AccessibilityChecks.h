#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// Checks of a window as a screen reader, a keyboard-only user and a reader at arm's length meet
// it; any window of the station can be walked with them.
namespace AccessibilityChecks {

// The visible controls under window that Tab can reach, each once: the parts of a compound
// control (a spin box's line edit, a tab widget's bar, a text edit's scroll bars) are its own.
QList<QWidget *> reachableControls(QWidget *window);
// One line per control under window that an assistive technology would find without a name
// or without a description: "objectName: no name" / "objectName: no description".
QStringList unnamedControls(QWidget *window);

// The object names of the widgets that Tab gives the focus to, starting with the focused one,
// until the focus comes back to it (or limit presses).
QStringList tabWalk(QWidget *window, int limit = 80);

// A text as it is painted on its window: the most frequent colour around it, the colour that
// stands out most from it, and their WCAG contrast ratio.
struct TextContrast
{
    QString control;
    QString state;
    QColor text;
    QColor background;
    double ratio = 0;
};

// True for the kinds of widget whose text the checks below find: labels, buttons, text fields,
// combo boxes and tab bars.
bool showsText(const QWidget *widget);
// The contrast of the text widget paints (its placeholder when it holds none), measured in a
// picture of its window; nothing for a widget of those kinds without text. A widget of
// another kind is taken to paint one line of text in its middle.
QList<TextContrast> paintedContrast(QWidget *widget, const QString &state);
// The same for every visible widget under window that shows text.
QList<TextContrast> paintedContrasts(QWidget *window, const QString &state);
// A table of the measurements, one row each, for a failure message.
QString contrastTable(const QList<TextContrast> &rows);

} // namespace AccessibilityChecks
