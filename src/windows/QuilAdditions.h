#pragma once

#include <QColor>
#include <QString>

class QWidget;

// Updates of a text field (a QLineEdit or a QLabel) that any thread may make. Each call asks the
// main thread to set the field's text colour, then its text, then to repaint it; with doWait each
// step is done before the call goes on (at once when called on the main thread, so it never
// deadlocks there; a worker must not wait while the main thread waits for that worker). Without
// doWait the steps are queued in order. A field destroyed before a queued step runs is skipped.
namespace QuilAdditions {

// The text in color, or in black when color is invalid (none).
void ibUpdateNSTextFieldWithStringWithColor(QWidget *field, const QString &text, bool doWait,
                                            const QColor &color = QColor());

// The text in red when isError, in black otherwise.
void ibUpdateNSTextFieldWithStringIsError(QWidget *field, const QString &text, bool doWait,
                                          bool isError);

// The same for a field that may be missing: with none it only writes a diagnostic line.
void ibUpdateNSTextFieldOld(QWidget *field, const QString &text, bool doWait, bool isError);

} // namespace QuilAdditions
