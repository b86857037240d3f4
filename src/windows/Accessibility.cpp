#include "windows/Accessibility.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Accessibility {

namespace {

double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

QColor blended(const QColor &over, const QColor &under)
{
    const double a = over.alphaF();
    const auto mix = [a](double top, double bottom) { return top * a + bottom * (1 - a); };
    return QColor::fromRgbF(float(mix(over.redF(), under.redF())),
                            float(mix(over.greenF(), under.greenF())),
                            float(mix(over.blueF(), under.blueF())));
}

QColor between(const QColor &from, const QColor &to, double share)
{
    const auto mix = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(float(mix(from.redF(), to.redF())),
                            float(mix(from.greenF(), to.greenF())),
                            float(mix(from.blueF(), to.blueF())));
}

// Presses a focused, enabled push button on Return or Enter.
class ReturnPresser : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            key->modifiers() & ~Qt::KeypadModifier)
            return false;
        auto *button = qobject_cast<QPushButton *>(watched);
        // A default or auto-default button presses itself on Return.
        if (!button || !button->isEnabled() || button->isDefault() || button->autoDefault())
            return false;
        button->animateClick();
        return true;
    }
};

// Sets the placeholder colour of its field after every palette change a style sheet makes.
class PlaceholderKeeper : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::Polish)
            apply(static_cast<QWidget *>(watched));
        return false;
    }

    static void apply(QWidget *field)
    {
        QPalette palette = field->palette();
        bool changed = false;
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor wanted = legiblePlaceholder(palette.color(group, QPalette::Text),
                                                     palette.color(group, QPalette::Base));
            if (palette.color(group, QPalette::PlaceholderText) != wanted) {
                palette.setColor(group, QPalette::PlaceholderText, wanted);
                changed = true;
            }
        }
        // The palette change this makes comes back here and finds nothing left to change.
        if (changed)
            field->setPalette(palette);
    }
};

template<typename Filter>
void installOnce(QWidget *widget, const char *marker)
{
    if (widget->property(marker).toBool())
        return;
    widget->setProperty(marker, true);
    widget->installEventFilter(new Filter(widget));
}

} // namespace

double relativeLuminance(const QColor &color)
{
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

double contrastRatio(const QColor &text, const QColor &background)
{
    const QColor ground = background.alpha() == 255 ? background : blended(background, Qt::white);
    const double a = relativeLuminance(blended(text, ground));
    const double b = relativeLuminance(ground);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor legiblePlaceholder(const QColor &text, const QColor &background)
{
    QColor solidText = text;
    solidText.setAlpha(255);
    // A text colour too faint to be read gives way to black or white, whichever reads better.
    if (contrastRatio(solidText, background) < kMinimumTextContrast + 0.1) {
        solidText = contrastRatio(Qt::black, background) >= contrastRatio(Qt::white, background)
                        ? QColor(Qt::black)
                        : QColor(Qt::white);
    }
    // Half way looks like a placeholder; step back towards the text until it reads well, with
    // a little room above the floor for the rounding of colour channels.
    for (double share = 0.5; share > 0; share -= 0.02) {
        const QColor candidate = between(solidText, background, share);
        if (contrastRatio(candidate, background) >= kMinimumTextContrast + 0.1)
            return candidate;
    }
    return solidText;
}

void pressButtonsWithReturn(QWidget *root)
{
    for (QPushButton *button : root->findChildren<QPushButton *>())
        installOnce<ReturnPresser>(button, "quilReturnPresses");
}

void keepPlaceholdersLegible(QWidget *root)
{
    const auto keep = [](QWidget *field) {
        installOnce<PlaceholderKeeper>(field, "quilPlaceholderKept");
        PlaceholderKeeper::apply(field);
    };
    for (QLineEdit *field : root->findChildren<QLineEdit *>())
        keep(field);
    for (QPlainTextEdit *field : root->findChildren<QPlainTextEdit *>())
        keep(field);
}

} // namespace Accessibility
