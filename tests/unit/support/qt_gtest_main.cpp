#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // GUI classes need an application object; the offscreen platform is chosen by the
  // test's environment (QT_QPA_PLATFORM), so the same binary also runs on a real display.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
