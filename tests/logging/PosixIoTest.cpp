#include "logging/PosixIo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(PosixIoTest, ReadAllTakesAPipeToItsEndUpToTheLimit)
{
    struct Case
    {
        const char *name;
        qsizetype written;
        qsizetype limit;
        PosixIo::ReadResult result;
        qsizetype kept;
    };
    // Several times a pipe's buffer, so the reader meets the writer's chunks.
    constexpr qsizetype kLarge = 1000 * 1000;
    const Case cases[] = {
        {"nothing", 0, 10, PosixIo::ReadResult::Complete, 0},
        {"exactly the limit", kLarge, kLarge, PosixIo::ReadResult::Complete, kLarge},
        {"one byte over", kLarge + 1, kLarge, PosixIo::ReadResult::TooLong, kLarge + 1},
        {"far over: stops reading", 3 * kLarge, kLarge, PosixIo::ReadResult::TooLong, kLarge + 1},
    };
    // The writer of the last case meets a closed pipe: an error, not the end of the test.
    const auto oldHandler = std::signal(SIGPIPE, SIG_IGN);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        QByteArray sent(c.written, '\0');
        for (qsizetype i = 0; i < sent.size(); ++i)
            sent[i] = static_cast<char>(i * 7);
        // The writer gives up once the reader has stopped and closed its end.
        std::thread writer([&] {
            PosixIo::writeAll(fds[1], sent);
            ::close(fds[1]);
        });
        QByteArray got;
        const PosixIo::ReadResult result = PosixIo::readAll(fds[0], c.limit, &got);
        ::close(fds[0]);
        writer.join();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(got.size(), c.kept);
        EXPECT_TRUE(got == sent.left(c.kept));
    }
    std::signal(SIGPIPE, oldHandler);
}

// A file may hold more than its size said when it was opened: it grew meanwhile, or it is one of
// the kernel's files, which all say 0 bytes. It is read to its end, and refused as soon as it
// holds more than the limit.
TEST(PosixIoTest, ReadRegularFileReadsPastTheSizeItSaidButNotPastTheLimit)
{
    const QString status = QStringLiteral("/proc/self/status");
    struct stat st
    {
    };
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0) << "the kernel's files say they are empty";

    QByteArray bytes;
    QString why;
    ASSERT_TRUE(PosixIo::readRegularFile(status, 1000 * 1000, &bytes, &why)) << why.toStdString();
    EXPECT_TRUE(bytes.startsWith("Name:")) << bytes.left(40).toStdString();
    EXPECT_TRUE(bytes.contains("\nPid:"));

    EXPECT_FALSE(PosixIo::readRegularFile(status, 10, &bytes, &why));
    EXPECT_EQ(why, QStringLiteral("larger than 10 bytes (it grew while it was read)"));
    EXPECT_TRUE(bytes.isEmpty());
}

} // namespace
