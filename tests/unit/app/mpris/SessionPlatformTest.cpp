#include "SessionPlatform.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

TEST(SessionPlatform, RunsThroughXWaylandOnlyInAWaylandSessionWithXAndNoChoiceOfTheUser) {
  struct Case {
    const char* qpa;
    const char* wayland;
    const char* display;
    const char* expected;
  } const cases[] = {
      {nullptr, "wayland-0", ":0", "xcb"},
      {"", "wayland-0", ":0", "xcb"},           // an empty variable is no choice
      {"wayland", "wayland-0", ":0", ""},       // the user's choice stands
      {"xcb", "wayland-0", ":0", ""},
      {nullptr, "wayland-0", nullptr, ""},      // no XWayland: Qt's own choice
      {nullptr, "wayland-0", "", ""},
      {nullptr, nullptr, ":0", ""},             // an X11 session
      {nullptr, "", ":0", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SessionPlatform::Choose(c.qpa, c.wayland, c.display), c.expected)
        << "QT_QPA_PLATFORM=" << (c.qpa ? c.qpa : "(unset)")
        << " WAYLAND_DISPLAY=" << (c.wayland ? c.wayland : "(unset)")
        << " DISPLAY=" << (c.display ? c.display : "(unset)");
  }
}

TEST(SessionPlatform, ImageTransferThroughRequestsIsSetForTheApplicationObjectAloneUnlessTheUserChose) {
  EXPECT_TRUE(SessionPlatform::ImageTransferAsked(nullptr));
  EXPECT_FALSE(SessionPlatform::ImageTransferAsked(""));  // Qt takes a set variable as a choice
  EXPECT_FALSE(SessionPlatform::ImageTransferAsked("0"));
  EXPECT_FALSE(SessionPlatform::ImageTransferAsked("1"));

  qunsetenv("QT_XCB_NO_MITSHM");
  SessionPlatform::Apply();
  EXPECT_EQ(qgetenv("QT_XCB_NO_MITSHM"), "1");
  SessionPlatform::Settle();
  EXPECT_FALSE(qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"));  // not passed on to children

  qputenv("QT_XCB_NO_MITSHM", "0");
  SessionPlatform::Apply();
  SessionPlatform::Settle();
  EXPECT_EQ(qgetenv("QT_XCB_NO_MITSHM"), "0");  // the user's own stays
  qunsetenv("QT_XCB_NO_MITSHM");
}
