// One running program: a later start hands its command line over and ends.

#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A later start's hand-over, from another thread while this one runs the event loop, as
// the running program does.
bool HandOverWhileServing(const QString& name, const QStringList& arguments) {
  auto later = std::async(std::launch::async, [&] { return SingleInstance::HandOver(name, arguments); });
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
  return later.get();
}

sockaddr_un AddressOf(const QString& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(name);
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  return address;
}

// A connection that sends nothing, made while this thread serves the program's socket
// (its queue of connections is short); invalid when none could be made.
UniqueFd ConnectIdle(const QString& name) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const sockaddr_un address = AddressOf(name);
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno != EAGAIN && errno != EINTR) break;
    QTest::qWait(5);
  }
  return {};
}

// True once the other end has closed `fd`.
bool ClosedByPeer(const UniqueFd& fd) {
  pollfd entry{fd.Get(), POLLIN, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  char byte = 0;
  return ::recv(fd.Get(), &byte, 1, MSG_DONTWAIT) == 0;
}

std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

TEST(SingleInstance, TheServersNameDependsOnTheUserTheDisplayAndTheSettings) {
  const QString base =
      SingleInstance::ServerName("/run/user/1000", ":0", "/home/a/.config/tunewisp/tunewisp.conf");
  EXPECT_TRUE(base.startsWith("/run/user/1000/tunewisp-")) << base.toStdString();
  EXPECT_EQ(base,
            SingleInstance::ServerName("/run/user/1000", ":0", "/home/a/.config/tunewisp/tunewisp.conf"));
  struct Case {
    const char* what;
    const char* runtime;
    const char* display;
    const char* settings;
  } const others[] = {
      {"another user", "/run/user/1001", ":0", "/home/a/.config/tunewisp/tunewisp.conf"},
      {"another display", "/run/user/1000", ":1", "/home/a/.config/tunewisp/tunewisp.conf"},
      {"a Wayland display", "/run/user/1000", "wayland-0", "/home/a/.config/tunewisp/tunewisp.conf"},
      {"other settings", "/run/user/1000", ":0", "/tmp/t/.config/tunewisp/tunewisp.conf"},
  };
  for (const auto& c : others) {
    const QString name = SingleInstance::ServerName(c.runtime, c.display, c.settings);
    EXPECT_NE(name, base) << c.what;
    // A local socket's path has room for 107 bytes.
    EXPECT_LT(name.toUtf8().size(), 108) << c.what;
  }
}

TEST(SingleInstance, TheSourceIsTakenFromEitherSpelling) {
  struct Case {
    QStringList arguments;
    std::optional<QString> source;
  } const cases[] = {
      {{"tunewisp"}, std::nullopt},
      {{"tunewisp", "--source", "folder:/srv/music"}, "folder:/srv/music"},
      {{"tunewisp", "--source=subsonic:http://h:4040/"}, "subsonic:http://h:4040/"},
      {{"tunewisp", "--source="}, ""},
      {{"tunewisp", "--source"}, std::nullopt},
      {{"tunewisp", "--verbose", "--source", "web"}, "web"},
      {{"--source", "argv0 is never an option"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SingleInstance::SourceOf(c.arguments), c.source) << c.arguments.join(' ').toStdString();
  }
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  QString Name() const { return dir.path() + "/tunewisp-test.sock"; }
  QTemporaryDir dir;
};

TEST_F(SingleInstanceTest, ALaterStartHandsOverItsCommandLineAndTheFirstComesForward) {
  SingleInstance first(Name());
  ASSERT_TRUE(first.Claim({"tunewisp"}));
  ASSERT_TRUE(first.IsListening());
  QSignalSpy raised(&first, &SingleInstance::RaiseRequested);
  QSignalSpy sources(&first, &SingleInstance::SourceRequested);

  EXPECT_TRUE(HandOverWhileServing(Name(), {"tunewisp"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised.count() == 1; }, 5000));
  EXPECT_EQ(sources.count(), 0);

  const QString source = "folder:/srv/音乐 with spaces\nand a line";
  EXPECT_TRUE(HandOverWhileServing(Name(), {"tunewisp", "--source", source}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised.count() == 2; }, 5000));
  ASSERT_EQ(sources.count(), 1);
  EXPECT_EQ(sources.at(0).at(0).toString(), source);
}

TEST_F(SingleInstanceTest, WithNoProgramRunningTheStartGoesOnAndListens) {
  EXPECT_FALSE(SingleInstance::HandOver(Name(), {"tunewisp"}, 500));
  SingleInstance only(Name());
  EXPECT_TRUE(only.Claim({"tunewisp"}));
  EXPECT_TRUE(only.IsListening());
}

TEST_F(SingleInstanceTest, TheSocketIsTheUsersAloneAndGoesWithItsOwnProgramOnly) {
  const QByteArray path = QFile::encodeName(Name());
  {
    SingleInstance first(Name());
    ASSERT_TRUE(first.Claim({"tunewisp"}));
    struct stat status {};
    ASSERT_EQ(::stat(path.constData(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & (S_IRWXG | S_IRWXO), 0u) << std::oct << status.st_mode;
  }
  EXPECT_FALSE(QFile::exists(Name())) << "the socket outlived its program";

  // A program whose socket was replaced by another's (it was thought gone) leaves that one.
  auto stale = std::make_unique<SingleInstance>(Name());
  ASSERT_TRUE(stale->Claim({"tunewisp"}));
  ASSERT_EQ(::unlink(path.constData()), 0);
  SingleInstance current(Name());
  ASSERT_TRUE(current.Claim({"tunewisp"}));
  stale.reset();
  ASSERT_TRUE(QFile::exists(Name()));
  QSignalSpy raised(&current, &SingleInstance::RaiseRequested);
  EXPECT_TRUE(HandOverWhileServing(Name(), {"tunewisp"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised.count() == 1; }, 5000));
}

TEST_F(SingleInstanceTest, ASocketLeftByAProgramThatDiedIsTakenOver) {
  // What a killed program leaves: the socket's file with nobody listening.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_un address = AddressOf(Name());
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    ASSERT_EQ(bound, 0);
    ASSERT_TRUE(QFile::exists(Name()));
  }
  SingleInstance next(Name());
  ASSERT_TRUE(next.Claim({"tunewisp"}));
  ASSERT_TRUE(next.IsListening());
  QSignalSpy raised(&next, &SingleInstance::RaiseRequested);
  EXPECT_TRUE(HandOverWhileServing(Name(), {"tunewisp"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised.count() == 1; }, 5000));
}

TEST_F(SingleInstanceTest, SomethingElseOnTheSocketIsRefusedAndTheProgramGoesOn) {
  SingleInstance first(Name());
  ASSERT_TRUE(first.Claim({"tunewisp"}));
  QSignalSpy raised(&first, &SingleInstance::RaiseRequested);
  auto stranger = std::async(std::launch::async, [&] {
    QLocalSocket socket;
    socket.connectToServer(Name());
    if (!socket.waitForConnected(3000)) return QByteArray("not connected");
    socket.write("GET / HTTP/1.0\n");
    socket.waitForBytesWritten(3000);
    socket.waitForDisconnected(3000);
    return socket.readAll();
  });
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return stranger.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
  EXPECT_EQ(stranger.get(), QByteArray());  // no answer, and the connection closed
  EXPECT_EQ(raised.count(), 0);
  EXPECT_TRUE(HandOverWhileServing(Name(), {"tunewisp"}));
}

TEST_F(SingleInstanceTest, ConnectionsThatSendNothingAreClosedAndALaterStartIsStillTaken) {
  SingleInstance first(Name());
  ASSERT_TRUE(first.Claim({"tunewisp"}));
  QSignalSpy raised(&first, &SingleInstance::RaiseRequested);
  // More than are ever kept waiting: the oldest go first, the rest after a moment.
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(ConnectIdle(Name()));
    ASSERT_TRUE(idle.back().Valid()) << "connection " << i;
  }
  EXPECT_TRUE(HandOverWhileServing(Name(), {"tunewisp"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised.count() == 1; }, 5000));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (const UniqueFd& fd : idle)
          if (!ClosedByPeer(fd)) return false;
        return true;
      },
      15000))
      << "idle connections are kept open";
}

TEST_F(SingleInstanceTest, OutOfDescriptorsTheSocketIsLeftAloneForAWhile) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' own runtime opens files while it checks (UBSan's type checks among them):
  // with every descriptor taken it reports faults of its own.
  GTEST_SKIP() << "not under the sanitizers: their runtime needs descriptors of its own";
#endif
  SingleInstance first(Name());
  ASSERT_TRUE(first.Claim({"tunewisp"}));
  UniqueFd waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ASSERT_TRUE(waiting.Valid());

  // Every descriptor this process may have is taken: accept() fails with EMFILE, and the
  // connection stays queued.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<UniqueFd> fillers;
  for (int i = 0; i < 128; ++i) {
    UniqueFd filler(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!filler.Valid()) break;
    fillers.push_back(std::move(filler));
  }
  const sockaddr_un address = AddressOf(Name());
  const int connected = ::connect(waiting.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const auto before = ThreadCpuTime();
  QTest::qWait(1000);
  const auto spent = ThreadCpuTime() - before;
  fillers.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(connected, 0);

  // Retrying at once would keep this thread busy the whole second.
  EXPECT_LT(spent, std::chrono::milliseconds(300))
      << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() << " ms of CPU";
  // Once descriptors are free again, connections are taken: the idle one is closed in time,
  // and a later start is handed over.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ClosedByPeer(waiting); }, 10000));
  QSignalSpy raised(&first, &SingleInstance::RaiseRequested);
  EXPECT_TRUE(HandOverWhileServing(Name(), {"tunewisp"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised.count() == 1; }, 5000));
}
