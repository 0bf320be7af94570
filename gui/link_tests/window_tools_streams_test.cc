// Both window programs started with one of their standard streams closed, as a session manager
// may start them: the closed descriptor is held by the null device from the program's start, so
// that no port the library opens later can take its number.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <QtTest>

#include <string>

#include "testing/support/scratch_dir.h"
#include "testing/support/started_program.h"

extern char** environ;

namespace {

// Starts `program` from the working folder with descriptor `fd` closed, the other standard
// streams in files there. posix_spawn, not fork: the test is a program of several threads.
pid_t StartClosing(std::string program, int fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&actions, fd);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// What descriptor `fd` of process `pid` is open on, or "" while it is closed.
std::string OpenOn(pid_t pid, int fd) {
  const std::string entry = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(entry.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

class WindowToolsStreamsTest : public QObject {
  Q_OBJECT

 private slots:
  void aClosedStreamIsHeldByTheNullDevice_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("fd");
    for (const char* program : {KESTROVA_PROGRAM, IMPUESTOS_PROGRAM}) {
      for (int fd = 0; fd <= 2; ++fd) {
        const QString name = QString("%1 %2").arg(QFileInfo(program).fileName()).arg(fd);
        QTest::newRow(name.toUtf8().constData()) << QString(program) << fd;
      }
    }
  }

  void aClosedStreamIsHeldByTheNullDevice() {
    QFETCH(QString, program);
    QFETCH(int, fd);
    testsupport::ScratchDir dir;
    const pid_t pid = StartClosing(program.toStdString(), fd);
    QVERIFY(pid > 0);
    const bool held = testsupport::WaitUntil([&] { return OpenOn(pid, fd) == "/dev/null"; });
    const std::string seen = OpenOn(pid, fd);
    kill(pid, SIGTERM);
    testsupport::WaitProgram(pid);
    QVERIFY2(held, seen.c_str());
  }
};

QTEST_MAIN(WindowToolsStreamsTest)
#include "window_tools_streams_test.moc"
