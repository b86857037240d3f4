#include "logging/Diagnostics.h"
#include "common/TestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Diagnostics, LineHasDateTimeProgramAndIds)
{
    const QString line = Diagnostics::format(QStringLiteral("hello"));
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} "
                       "Quil-RizudEzivi\\[\\d+:\\d+\\] hello$"));
    EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
}

TEST(Diagnostics, PercentSignsInTextAreKept)
{
    EXPECT_TRUE(
        Diagnostics::format(QStringLiteral("100% %1 %2")).endsWith(QStringLiteral("] 100% %1 %2")));
}

TEST(Diagnostics, SinkSeesEveryLineFromEveryThread)
{
    DiagnosticCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                diag(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(capture.lines().size(), 200);
    EXPECT_TRUE(capture.contains(QStringLiteral("thread 3 line 49")));
}
