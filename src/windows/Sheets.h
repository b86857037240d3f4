#pragma once

#include <QSize>

class QDialog;
class QWidget;

// Sheets: the questions a window asks (alerts, prompts, the preferences), drawn inside that window
// as a card over a dimmed backdrop that fills it. A sheet is a child widget of its window, never
// a window of its own: the window manager gives it no title bar, and nothing can minimise, move
// or close it but its own buttons.
//
// A window hosts sheets once hostIn() was called on it. Its sheets come one at a time, in the
// order they were opened; a sheet opened from inside the sheet on show (a PIN prompt asked for by
// the preferences) goes over it at once, and the one under it waits. While a sheet is up the rest
// of the window takes no pointer input and the keyboard stays in the card (Tab cycles inside it;
// a focus that moves behind it is taken back and remembered). Each sheet takes the keyboard when
// it shows and, when it closes, gives it back to the widget that had it before (or the one the
// window's logic focused meanwhile).
//
// Each sheet on show and each sheet that closes leaves a diagnostic line ("Sheet on show: TITLE",
// "Sheet closed: TITLE", the dialog's window title), which is how tools outside the process see
// them.
namespace Sheets {

// Makes window (a top-level window) draw its dialogs as sheets.
void hostIn(QWidget *window);

// Lets every sheet opened while dialog is the sheet on show go over it at once, instead of
// waiting for it to close: for a sheet a guest never sees, such as the preferences, whose
// operator answers what comes up while it is open.
void letSheetsOver(QDialog *dialog);

// Whether widget's window hosts sheets.
bool hosts(const QWidget *widget);

// Opens dialog, not yet on show, as a sheet of its parent's window when that window hosts sheets:
// the dialog becomes a child of the window's backdrop and shows when its turn comes. Anywhere
// else it is opened as it always was (QDialog::open(), window-modal on its parent). Opening a
// sheet that is already open or waiting does nothing.
void open(QDialog *dialog);

// The sheet on show over window (the uppermost one), or null.
QDialog *current(const QWidget *window);

// Whether dialog is a sheet on show or waiting for its turn.
bool isOpenOrWaiting(const QDialog *dialog);

// The size a sheet's card may take in its window: the window's part on its screen less a margin
// all round. Invalid for a dialog that is not a sheet.
QSize roomFor(const QDialog *dialog);

// The dialog that holds widget: the nearest dialog among widget and its ancestors (a sheet is not
// a window, so widget->window() is the window under it).
QDialog *dialogOf(QWidget *widget);

} // namespace Sheets
