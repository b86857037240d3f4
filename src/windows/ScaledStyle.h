#pragma once

#include <QString>

// Every "px" and "pt" length of a style sheet times scale; no length of one pixel or more
// becomes less than one. The station's form and its sheets are drawn this way at the scale
// their screen asks for.
QString scaledStyleSheet(const QString &style, qreal scale);
