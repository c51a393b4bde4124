#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // GUI classes need an application object. Unit tests run on Qt's offscreen platform
  // unless the environment names another one (QT_QPA_PLATFORM=xcb runs them on a display).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The player's tests never probe the machine's sound hardware: with no sound server
  // autoaudiosink goes straight to its fake sink. OpenAL and JACK, loaded while it probes,
  // bring thread-local storage that LeakSanitizer's tracer crashes on at exit ("Tracer caught
  // signal 11", one run in three of a player test).
  if (qEnvironmentVariableIsEmpty("GST_PLUGIN_FEATURE_RANK"))
    qputenv("GST_PLUGIN_FEATURE_RANK", "openalsink:NONE,jackaudiosink:NONE,alsasink:NONE,oss4sink:NONE,osssink:NONE");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
