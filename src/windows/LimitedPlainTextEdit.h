#pragma once

#include <QPlainTextEdit>
#include <QString>

class QTextCursor;

// A plain text edit that holds at most maxLength characters (UTF-16 code units, counted as
// QLineEdit's maxLength counts them; a line break is one), as a QLineEdit with a maxLength does:
// typing, a key of the on-screen keyboard, a paste (keys, menu or middle button), a drop and an
// input method's text each put in what still fits in place of the selection, cut at the limit
// (never inside a surrogate pair), and nothing once the edit is full; moves, deletions and
// shortcuts work as ever, so a full edit stays as responsive as an empty one, and an undo takes a
// cut insertion back whole. Any other way text gets in (the program's setPlainText() or
// insertPlainText(), an assistive tool) is cut back to the first maxLength characters at once,
// and the undo history with it. Shrinking maxLength cuts the text the same way.
class LimitedPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(int maxLength READ maxLength WRITE setMaxLength)

public:
    // QLineEdit's default.
    static constexpr int kDefaultMaxLength = 32767;

    explicit LimitedPlainTextEdit(QWidget *parent = nullptr);

    int maxLength() const { return fMaxLength; }
    void setMaxLength(int length);

    // The first length characters of text (all of it when shorter), one fewer where the cut would
    // part a surrogate pair.
    static QString cut(const QString &text, int length);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    // The characters in the edit (its plain text's length).
    int length() const;
    // How many characters an insertion at cursor may bring in place of its selection and of the
    // overwritten characters after it.
    int room(const QTextCursor &cursor, int overwritten = 0) const;
    // Cuts the text back to maxLength characters when something put in more.
    void enforce();

    int fMaxLength = kDefaultMaxLength;
    bool fEnforcing = false;
};
