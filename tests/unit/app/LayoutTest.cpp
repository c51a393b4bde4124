/*
 * Checks the window's components, their order and a few of their settings, and that handlers bound
 * by name through EventLink turn an exception into an error report instead of passing it on to the
 * code that emitted the signal. The moc include at the end is needed because a Q_OBJECT class is
 * defined in this source file.
 */
#include "WindowFixture.h"

#include "EventLink.h"

#include <QJsonDocument>

TEST_F(WindowTest, LayoutBuildsTheComponentsInOrderWithTheirSettings) {
  ServeSong("1");
  Create();
  QStringList names;
  for (QObject* component : form->Components()) names << component->objectName();
  EXPECT_EQ(names, (QStringList{"img1", "lblName", "wmp1", "tmr1", "pm1", "muShow", "R1", "muPrevious", "muLove",
                                "muNever", "muMore", "muPause", "N1", "muSources", "A1", "muQuit", "CnTrayIcon1"}));
  EXPECT_EQ(form->img1->geometry(), QRect(0, 0, 120, 120));
  EXPECT_EQ(form->lblName->Top(), 24);
  EXPECT_EQ(form->lblName->font().pixelSize(), 12);
  EXPECT_EQ(form->font().pixelSize(), 14);
  EXPECT_EQ(form->tmr1->Interval(), 50);
  EXPECT_EQ(Player()->controlData().size(), 162);
  EXPECT_EQ(form->windowTitle(), "Tunewisp");
  // The label lies over the picture.
  EXPECT_EQ(form->childAt(10, 30), form->lblName);
}

namespace {
class Thrower : public QObject {
  Q_OBJECT
 public slots:
  void Handle(QObject*) { throw std::runtime_error("handler failed"); }
 signals:
  void OnThing(QObject* Sender);
};
}  // namespace

TEST(EventLink, AnExceptionFromAHandlerGoesToTheErrorReport) {
  std::vector<Dialogs::Request> shown;
  Dialogs::SetPresenter([&](const Dialogs::Request& r) { shown.push_back(r); return 1; });
  Thrower thrower;
  EventLink::Bind(&thrower, "OnThing", &thrower, "Handle");
  emit thrower.OnThing(&thrower);
  // The presenter holds `shown` by reference, so it is taken out before that vector goes away.
  Dialogs::SetPresenter(nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, Dialogs::Kind::ErrorReport);
  EXPECT_EQ(shown[0].text, "handler failed.");
  // A name that matches no slot or signal throws while binding, before an event can be lost.
  EXPECT_THROW(EventLink::Bind(&thrower, "OnThing", &thrower, "Missing"), std::runtime_error);
  EXPECT_THROW(EventLink::Bind(&thrower, "OnMissing", &thrower, "Handle"), std::runtime_error);
}

#include "LayoutTest.moc"
