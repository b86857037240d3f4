#include "windows/LimitedPlainTextEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// Whether a key press starts a new line in a plain text edit (one character).
bool breaksLine(const QKeyEvent *event)
{
    return event->matches(QKeySequence::InsertParagraphSeparator) ||
           event->matches(QKeySequence::InsertLineSeparator);
}

// Whether a plain text edit takes the text of a key press as typed input, as its own handling
// decides; moves, deletions, shortcuts and Tab moving the focus type nothing.
bool typesText(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    if (first.category() == QChar::Other_Format)
        return true;
    // Control with or without Shift is a shortcut; Control with Alt (AltGr) still types.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    return first.isPrint() || first.category() == QChar::Other_PrivateUse || first == u'\t' ||
           (first.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate());
}

} // namespace

LimitedPlainTextEdit::LimitedPlainTextEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
    connect(document(), &QTextDocument::contentsChanged, this, &LimitedPlainTextEdit::enforce);
}

void LimitedPlainTextEdit::setMaxLength(int length)
{
    fMaxLength = std::max(length, 0);
    enforce();
}

QString LimitedPlainTextEdit::cut(const QString &text, int length)
{
    if (text.size() <= length)
        return text;
    qsizetype kept = std::max(length, 0);
    if (kept > 0 && text.at(kept - 1).isHighSurrogate() && text.at(kept).isLowSurrogate())
        --kept;
    return text.left(kept);
}

int LimitedPlainTextEdit::length() const
{
    return document()->characterCount() - 1;
}

int LimitedPlainTextEdit::room(const QTextCursor &cursor, int overwritten) const
{
    const int selected = cursor.selectionEnd() - cursor.selectionStart();
    return fMaxLength - length() + selected + overwritten;
}

void LimitedPlainTextEdit::keyPressEvent(QKeyEvent *event)
{
    if (isReadOnly())
        return QPlainTextEdit::keyPressEvent(event);
    const QTextCursor cursor = textCursor();
    if (breaksLine(event)) {
        if (room(cursor) >= 1)
            return QPlainTextEdit::keyPressEvent(event);
        event->accept();
        return;
    }
    if (!typesText(event))
        return QPlainTextEdit::keyPressEvent(event);
    // Overwriting replaces the one character after the cursor, as the edit does it.
    const bool overwrites = overwriteMode() && !cursor.hasSelection() && !cursor.atBlockEnd();
    const int fits = room(cursor, overwrites ? 1 : 0);
    if (event->text().size() <= fits)
        return QPlainTextEdit::keyPressEvent(event);
    const QString text = cut(event->text(), fits);
    if (text.isEmpty()) {
        event->accept();
        return;
    }
    QKeyEvent shortened(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                        event->nativeVirtualKey(), event->nativeModifiers(), text,
                        event->isAutoRepeat(), static_cast<quint16>(event->count()));
    QPlainTextEdit::keyPressEvent(&shortened);
    event->setAccepted(shortened.isAccepted());
}

void LimitedPlainTextEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    const int fits = room(textCursor(), std::max(event->replacementLength(), 0));
    if (isReadOnly() || commit.size() <= fits)
        return QPlainTextEdit::inputMethodEvent(event);
    QInputMethodEvent shortened(event->preeditString(), event->attributes());
    shortened.setCommitString(cut(commit, fits), event->replacementStart(),
                              event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&shortened);
    event->setAccepted(shortened.isAccepted());
}

void LimitedPlainTextEdit::insertFromMimeData(const QMimeData *source)
{
    // A plain text edit inserts the data's text (a paste, a drop, the middle button's selection)
    // at its cursor, which the drop or click has already moved.
    if (!source || !source->hasText())
        return QPlainTextEdit::insertFromMimeData(source);
    const QString text = source->text();
    const int fits = room(textCursor());
    if (text.size() <= fits)
        return QPlainTextEdit::insertFromMimeData(source);
    // Full, and no selection to replace.
    if (fits <= 0)
        return;
    QMimeData shortened;
    shortened.setText(cut(text, fits));
    QPlainTextEdit::insertFromMimeData(&shortened);
}

void LimitedPlainTextEdit::enforce()
{
    if (fEnforcing || length() <= fMaxLength)
        return;
    fEnforcing = true;
    int end = fMaxLength;
    if (end > 0 && document()->characterAt(end - 1).isHighSurrogate() &&
        document()->characterAt(end).isLowSurrogate())
        --end;
    // Cut for good: the undo history goes with it, since an undo of the edit that brought the
    // excess would only bring it back (the guest's own ways in never get here).
    const bool recording = document()->isUndoRedoEnabled();
    document()->setUndoRedoEnabled(false);
    QTextCursor excess(document());
    excess.setPosition(end);
    excess.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    excess.removeSelectedText();
    document()->setUndoRedoEnabled(recording);
    fEnforcing = false;
}
