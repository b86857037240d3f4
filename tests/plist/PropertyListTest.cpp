#include "plist/PropertyList.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

TEST(PropertyList, RoundTripOfNestedDictionary)
{
    QVariantMap inner{{QStringLiteral("n"), qlonglong(-5)}, {QStringLiteral("e"), QVariantList{}}};
    QVariantMap top{{QStringLiteral("text"), QStringLiteral("Zoë <&>")},
                    {QStringLiteral("inner"), inner},
                    {QStringLiteral("when"), QDateTime(QDate(2026, 12, 28), QTime(23, 59, 1), Qt::UTC)}};
    QString error;
    const QByteArray xml = PropertyList::toXml(top, &error);
    ASSERT_FALSE(xml.isEmpty()) << error.toStdString();
    const QVariant back = PropertyList::fromXml(xml, &error);
    ASSERT_TRUE(back.isValid()) << error.toStdString();
    EXPECT_EQ(back.toMap(), top);
}
