/*
 * Carries field updates to the main thread, where Qt widgets have to be touched. The public
 * functions settle the colour, and updateField() then hands the colour, text and repaint steps to
 * onMainThread() one after another. Each step finds its field through a QPointer, so once the
 * field is deleted the remaining steps do nothing.
 */
#include "windows/QuilAdditions.h"

#include "logging/Diagnostics.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <functional>

namespace {

// Runs step on the main thread: at once when already there, otherwise queued, and waited for
// when wait is true.
void onMainThread(const std::function<void()> &step, bool wait)
{
    QCoreApplication *app = QCoreApplication::instance();
    // A blocking queued call to the caller's own thread would deadlock, so on the main thread the
    // step runs directly. Without an application object there is no queue to post to, and the step
    // runs where it is.
    if (!app || QThread::currentThread() == app->thread()) {
        step();
        return;
    }
    QMetaObject::invokeMethod(app, step,
                              wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void updateField(QWidget *field, const QString &text, bool doWait, const QColor &color)
{
    const QPointer<QWidget> target(field);
    onMainThread(
        [target, color] {
            if (!target)
                return;
            QPalette pal = target->palette();
            // Labels draw their text with WindowText and line edits with Text, so setting both
            // roles serves either type.
            pal.setColor(QPalette::Text, color);
            pal.setColor(QPalette::WindowText, color);
            target->setPalette(pal);
        },
        doWait);
    onMainThread(
        [target, text] {
            if (auto *edit = qobject_cast<QLineEdit *>(target.data()))
                edit->setText(text);
            else if (auto *label = qobject_cast<QLabel *>(target.data()))
                label->setText(text);
        },
        doWait);
    onMainThread(
        [target] {
            if (target)
                target->repaint();
        },
        doWait);
}

QColor errorColor(bool isError)
{
    return isError ? QColor(Qt::red) : QColor(Qt::black);
}

} // namespace

namespace QuilAdditions {

void ibUpdateNSTextFieldWithStringWithColor(QWidget *field, const QString &text, bool doWait,
                                            const QColor &color)
{
    updateField(field, text, doWait, color.isValid() ? color : QColor(Qt::black));
}

void ibUpdateNSTextFieldWithStringIsError(QWidget *field, const QString &text, bool doWait,
                                          bool isError)
{
    updateField(field, text, doWait, errorColor(isError));
}

void ibUpdateNSTextFieldOld(QWidget *field, const QString &text, bool doWait, bool isError)
{
    // The other two functions take null silently, since a null QPointer ends each step early.
    if (!field) {
        diagWarning(
            QStringLiteral("ibUpdateNSTextFieldOld: no text field to show \"%1\" in").arg(text));
        return;
    }
    updateField(field, text, doWait, errorColor(isError));
}

} // namespace QuilAdditions
