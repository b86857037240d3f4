/*
 * Rewrites a style sheet in one pass, copying the text between lengths unchanged and replacing
 * each length by its scaled value.
 */
#include "windows/ScaledStyle.h"

#include <QRegularExpression>

#include <cmath>

QString scaledStyleSheet(const QString &style, qreal scale)
{
    static const QRegularExpression length(QStringLiteral("(\\d+(?:\\.\\d+)?)(px|pt)\\b"));
    QString scaled;
    qsizetype last = 0;
    for (QRegularExpressionMatchIterator it = length.globalMatch(style); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        scaled += QStringView(style).mid(last, match.capturedStart() - last);
        const double value = match.captured(1).toDouble() * scale;
        // Pixel values below one are rounded up: 1px at 0.4 gives 1px, not 0px, while 0px stays
        // 0px. Points keep two decimals: 9pt at 1.25 gives 11.25pt.
        if (match.captured(2) == u"px")
            scaled += QString::number(value >= 1 ? qRound(value) : std::ceil(value)) +
                      QStringLiteral("px");
        else
            scaled += QString::number(value, 'f', 2) + QStringLiteral("pt");
        last = match.capturedEnd();
    }
    scaled += QStringView(style).mid(last);
    return scaled;
}
