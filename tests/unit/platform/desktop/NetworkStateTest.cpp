// Whether the network is metered, as NetworkManager says on the system bus: a stand-in of it
// (tests/e2e/network_manager.py) on a bus of the test's own, given as the system bus.

#include "DesktopNetworkState.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The system bus and NetworkManager's stand-in on it, with Metered at `metered` (1: yes).
class NetworkManagerBus {
 public:
  explicit NetworkManagerBus(int metered) {
    // A bus of the desktop's session kind: what the program asks is the same on either.
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!bus_.waitForReadyRead(10'000)) return;
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    manager_.start(QStringLiteral(TUNEWISP_TEST_PYTHON),
                   {QStringLiteral(TUNEWISP_NETWORK_MANAGER_SCRIPT), address_, QString::number(metered)});
    ready_ = manager_.waitForReadyRead(10'000) && manager_.readLine().trimmed() == "ready";
    if (!ready_) ADD_FAILURE() << "the stand-in is not on the bus: " << manager_.readAllStandardError().toStdString();
  }
  ~NetworkManagerBus() {
    for (QProcess* process : {&manager_, &bus_}) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
  bool ready() const { return ready_; }
  const QString& address() const { return address_; }
  bool SetMetered(int metered) {
    return QProcess::execute(QStringLiteral("gdbus"),
                             {QStringLiteral("call"), QStringLiteral("--address"), address_, QStringLiteral("--dest"),
                              QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("--object-path"),
                              QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("--method"),
                              QStringLiteral("org.tunewisp.test.NetworkManager.SetMetered"), QString::number(metered)}) == 0;
  }

 private:
  QProcess bus_;
  QProcess manager_;
  QString address_;
  bool ready_ = false;
};

}  // namespace

// One process has one system bus: this is the only test of this program that reaches it.
TEST(DesktopNetworkState, AMeteredNetworkIsMeteredFromTheStartAndEveryTurnIsAnnouncedOnce) {
  NetworkManagerBus bus(1);
  ASSERT_TRUE(bus.ready());
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
  DesktopNetworkState network;
  QSignalSpy turns(&network, &NetworkState::MeteredChanged);
  EXPECT_FALSE(network.Metered()) << "read before it follows the desktop";
  network.Follow();
  EXPECT_TRUE(network.Metered()) << "NetworkManager said Metered = yes when it was first asked";
  ASSERT_EQ(turns.size(), 1);

  ASSERT_TRUE(bus.SetMetered(2));  // no
  ASSERT_TRUE(QTest::qWaitFor([&] { return turns.size() == 2; }, 10'000));
  EXPECT_FALSE(network.Metered());
  ASSERT_TRUE(bus.SetMetered(4));  // guessed no: still not metered, nothing to announce
  ASSERT_TRUE(bus.SetMetered(3));  // guessed yes
  ASSERT_TRUE(QTest::qWaitFor([&] { return turns.size() == 3; }, 10'000));
  EXPECT_TRUE(network.Metered());
  QTest::qWait(100);
  EXPECT_EQ(turns.size(), 3);
  network.Follow();  // once only
  EXPECT_EQ(turns.size(), 3);
}
