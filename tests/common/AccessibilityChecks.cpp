/*
 * Checks a running window for accessibility: which controls the Tab key can reach, whether
 * assistive software gets a name and a description for them, and how strongly their text contrasts
 * with what lies behind it. Contrast is read from painted pixels, not from palettes, so style
 * sheets and widget states count as they appear. paintedContrasts walks the window,
 * paintedContrast picks the text and ground areas for one widget, measure turns them into a row,
 * and contrastTable prints the rows. Hidden widgets are skipped, so the window must be shown
 * before the checks that walk it.
 */
#include "AccessibilityChecks.h"

#include "windows/Accessibility.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace AccessibilityChecks {

namespace {

// True for a widget that is a part of a compound control under window.
bool isPartOfControl(const QWidget *widget, const QWidget *window)
{
    // The tab widget stands for its own bar, so counting both would list one control twice. A
    // free-standing QTabBar still counts.
    if (qobject_cast<const QTabBar *>(widget) &&
        qobject_cast<const QTabWidget *>(widget->parentWidget()))
        return true;
    // The search starts at the parent, so a spin box is not part of itself, while the line edit
    // inside it is.
    for (const QWidget *up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        // A scroll area that holds a page of controls is no control itself.
        if (qobject_cast<const QAbstractSpinBox *>(up) || qobject_cast<const QComboBox *>(up) ||
            (qobject_cast<const QAbstractScrollArea *>(up) &&
             !qobject_cast<const QScrollArea *>(up)))
            return true;
    }
    return false;
}

QString nameOf(const QWidget *widget)
{
    // Falls back to the class name so that a control without an object name can still be told
    // apart in the results.
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// The picture of the part of widget's window that widget covers, as the window paints it.
QImage pictureOf(QWidget *widget)
{
    QWidget *window = widget->window();
    // Grabbing from the window keeps the ancestors' backgrounds behind a transparent widget. The
    // picture's origin is the widget's top left corner, so callers give areas in widget
    // coordinates.
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// A horizontal band through the middle of rect, one text line high, clear of the borders and
// the rounded corners a style sheet draws around it.
QRect middleBand(const QRect &rect, const QWidget *widget)
{
    // With a rect of 100 by 30 at the origin and a cap height of 9, the band is 13 high, starts at
    // x 6 and y 8, and is 88 wide. A rect must be wider than 12 for the band to have any width.
    const int height = std::min(rect.height(), widget->fontMetrics().capHeight() + 4);
    return QRect(rect.left() + 6, rect.center().y() - height / 2, rect.width() - 12, height);
}

TextContrast measure(QWidget *widget, const QString &state, const QString &control,
                     const QRect &textArea, const QRect &groundArea)
{
    const QImage picture = pictureOf(widget);
    const qreal scale = picture.devicePixelRatio();
    // Areas come in logical pixels but the picture holds device pixels: at a scale of 1.5, a size
    // of 88 by 13 becomes 132 by 20. Clipping to the picture keeps pixel() within its bounds.
    const auto scaled = [&](const QRect &r) {
        return QRect((r.topLeft() * scale), r.size() * scale).intersected(picture.rect());
    };
    QHash<QRgb, int> counts;
    const QRect ground = scaled(groundArea);
    for (int y = ground.top(); y <= ground.bottom(); ++y)
        for (int x = ground.left(); x <= ground.right(); ++x)
            ++counts[picture.pixel(x, y)];
    // The commonest colour in the ground area is taken as the background, which holds as long as
    // glyphs cover less of it than the plain ground does.
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // A ratio of 1 means no contrast. If no pixel stands out, the row reports the background
    // against itself.
    TextContrast row{control, state, QColor(background), QColor(background), 1};
    const QRect text = scaled(textArea);
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x) {
            // Smoothed glyph edges blend into the ground, so the pixel that contrasts most is the
            // closest to the real text colour. A border or icon inside the text area would win
            // just as well, hence the narrow bands.
            const QColor color(picture.pixel(x, y));
            const double ratio = Accessibility::contrastRatio(color, row.background);
            if (ratio > row.ratio) {
                row.ratio = ratio;
                row.text = color;
            }
        }
    }
    return row;
}

} // namespace

QList<QWidget *> reachableControls(QWidget *window)
{
    QList<QWidget *> controls;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // The bit test accepts strong and wheel focus too, as both include TabFocus, and rejects
        // click-only focus. Disabled controls are not filtered out.
        if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) &&
            !isPartOfControl(widget, window))
            controls.append(widget);
    }
    return controls;
}

QStringList unnamedControls(QWidget *window)
{
    QStringList missing;
    for (QWidget *control : reachableControls(window)) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(control);
        // A control without an interface gets both entries, and a text of blanks counts as
        // missing.
        if (!face || face->text(QAccessible::Name).trimmed().isEmpty())
            missing.append(nameOf(control) + QStringLiteral(": no name"));
        if (!face || face->text(QAccessible::Description).trimmed().isEmpty())
            missing.append(nameOf(control) + QStringLiteral(": no description"));
    }
    return missing;
}

QStringList tabWalk(QWidget *window, int limit)
{
    QStringList walk;
    // Focus must already be on a widget in the window, or the walk is empty.
    QWidget *start = window->focusWidget();
    if (!start)
        return walk;
    walk.append(nameOf(start));
    // The limit ends a walk that never returns to its start, which then holds limit + 1 names. A
    // later widget that keeps Tab for itself repeats until then.
    for (int press = 0; press < limit; ++press) {
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        QWidget *now = window->focusWidget();
        if (!now || now == start)
            break;
        walk.append(nameOf(now));
    }
    return walk;
}

QList<TextContrast> paintedContrast(QWidget *widget, const QString &state)
{
    const QString control = nameOf(widget);
    const QRect whole = widget->rect();
    QStyle *style = widget->style();
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        if (label->text().isEmpty())
            return {};
        return {measure(widget, state, control, label->contentsRect(), whole)};
    }
    // Check boxes and radio buttons are also QAbstractButtons, so this case must come before the
    // general one. Measuring only the contents keeps the indicator's colours out.
    if (auto *box = qobject_cast<QCheckBox *>(widget);
        box || qobject_cast<QRadioButton *>(widget)) {
        auto *button = static_cast<QAbstractButton *>(widget);
        if (button->text().isEmpty())
            return {};
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect text = style->subElementRect(
            box ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, button);
        return {measure(widget, state, control, middleBand(text, widget), text)};
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        if (button->text().isEmpty())
            return {};
        return {measure(widget, state, control, middleBand(whole, widget), whole)};
    }
    if (auto *field = qobject_cast<QLineEdit *>(widget)) {
        if (field->text().isEmpty() && field->placeholderText().isEmpty())
            return {};
        return {measure(widget, state, control, middleBand(whole, widget), whole)};
    }
    if (auto *edit = qobject_cast<QPlainTextEdit *>(widget)) {
        if (edit->toPlainText().isEmpty() && edit->placeholderText().isEmpty())
            return {};
        const QRect viewport(edit->viewport()->mapTo(edit, QPoint(0, 0)), edit->viewport()->size());
        // Only the first line is measured: a line spacing of 17 gives a strip 21 high, or less in
        // a lower viewport.
        const QRect firstLine(viewport.left() + 2, viewport.top(), viewport.width() - 4,
                              std::min(viewport.height(), edit->fontMetrics().lineSpacing() + 4));
        return {measure(widget, state, control, firstLine, viewport)};
    }
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // An editable combo box shows its text in a child QLineEdit, which paintedContrasts finds
        // as a widget of its own.
        if (combo->isEditable() || combo->currentText().isEmpty())
            return {};
        QStyleOptionComboBox option;
        option.initFrom(combo);
        const QRect field = style->subControlRect(QStyle::CC_ComboBox, &option,
                                                  QStyle::SC_ComboBoxEditField, combo);
        return {measure(widget, state, control, middleBand(field, widget), field)};
    }
    if (auto *bar = qobject_cast<QTabBar *>(widget)) {
        QList<TextContrast> rows;
        // Each tab gets its own row, since the selected one may be painted in other colours.
        for (int tab = 0; tab < bar->count(); ++tab) {
            const QRect area = bar->tabRect(tab);
            rows.append(measure(widget, state, control + QLatin1Char('/') + bar->tabText(tab),
                                middleBand(area, widget), area));
        }
        return rows;
    }
    // A widget of its own kind paints its text in the middle.
    return {measure(widget, state, control, middleBand(whole, widget), whole)};
}

bool showsText(const QWidget *widget)
{
    // Keeps containers and other textless widgets away from paintedContrast, whose last case
    // measures whatever it is given. A new kind of text widget must be added here to be included
    // in the window's rows.
    return qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget) ||
           qobject_cast<const QLineEdit *>(widget) ||
           qobject_cast<const QPlainTextEdit *>(widget) ||
           qobject_cast<const QComboBox *>(widget) || qobject_cast<const QTabBar *>(widget);
}

QList<TextContrast> paintedContrasts(QWidget *window, const QString &state)
{
    QList<TextContrast> rows;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->isVisible() && showsText(widget))
            rows.append(paintedContrast(widget, state));
    }
    return rows;
}

QString contrastTable(const QList<TextContrast> &rows)
{
    QString table;
    for (const TextContrast &row : rows) {
        // Names are padded to 34 characters, not cut. The mark depends on the unrounded ratio, so
        // a value just under the minimum can print as equal to it and still be marked.
        table +=
            QStringLiteral("%1 [%2]: %3 on %4 = %5:1%6\n")
                .arg(row.control, -34)
                .arg(row.state)
                .arg(row.text.name(), row.background.name())
                .arg(row.ratio, 0, 'f', 2)
                .arg(row.ratio < Accessibility::kMinimumTextContrast ? QStringLiteral("  < 4.5")
                                                                     : QString());
    }
    return table;
}

} // namespace AccessibilityChecks
