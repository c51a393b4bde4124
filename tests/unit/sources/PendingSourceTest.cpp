// A source that waits for its password is, once made, that source: what the program told
// the waiting one reaches the made one.

#include "FakeSource.h"
#include "PendingSource.h"

#include <gtest/gtest.h>

TEST(PendingSourceTest, TheLearningChoiceReachesTheSourceMadeLater) {
  auto script = std::make_shared<FakeSource::Script>();
  script->Answer(FakeSource::Song("1", "One"));
  PendingSource pending([script](const QString&) { return std::make_unique<FakeSource>(script); },
                        "subsonic:test");
  pending.SetLearning(false);  // the settings file said learn=off before the password came
  pending.Deliverer()(QStringLiteral("secret"), QString());
  ASSERT_TRUE(pending.Next().found);
  pending.SetLearning(true);  // and the Playback page turned it on later
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->learning, (std::vector<bool>{false, true}));
}
