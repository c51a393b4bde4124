#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QTimer;
class QWheelEvent;
class Settings;
class Tfrmusic;

// What the program remembers of the user's choices between runs, in the settings file:
// where the user dragged the window ("window/pos", in the screen's device pixels, so that a
// change of scale keeps it) and the volume ("volume"). The mouse
// wheel over the window sets the volume in steps of 5 and shows it on the title line for a
// moment. Changes are written shortly after they happen and when the window closes.
class WindowMemory : public QObject {
  Q_OBJECT

 public:
  static constexpr int kVolumeStep = 5;
  static constexpr int kVolumeShownMs = 1500;
  static constexpr int kSaveDelayMs = 500;
  static inline const QString kPlaceKey = QStringLiteral("window/pos");
  static inline const QString kVolumeKey = QStringLiteral("volume");

  WindowMemory(Tfrmusic& window, Settings& settings, QObject* parent = nullptr);

  // Puts the window where the user left it (instead of the screen's centre) and sets the
  // remembered volume. Call once the window is made and before it is first shown.
  void Restore();
  // Writes the volume, and the place when the user has moved the window.
  void Save();
  // Writes them shortly, as after a turn of the wheel (a volume set from the desktop).
  void ScheduleSave();
  // Sets the volume (0..100) as the wheel does, without showing it on the title line.
  void SetVolume(int volume);
  // Forgets the place the user left the window at, and puts it back in the middle of the
  // screen, where it starts from now on.
  void ResetPlace();

  // The volume after `notches` of the wheel (positive: louder) from `volume`, in 0..100.
  static int VolumeAfter(int volume, int notches);
  // Where a remembered place puts a window of `size`: moved inside the screen area that
  // holds its centre; none when no area does (a screen that is gone). One unit throughout
  // (device pixels, as the place is kept).
  static std::optional<QPoint> PlaceOnScreens(QPoint remembered, QSize size, const QList<QRect>& areas);

 signals:
  // The volume was set (the wheel, the desktop, SetVolume).
  void VolumeChanged(int volume);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Wheel(const QWheelEvent& event);
  void ShowVolume(int volume);
  void EndVolumeShow();

  Tfrmusic& window_;
  Settings& settings_;
  bool moved_ = false;
  bool pressed_ = false;
  int wheelRemainder_ = 0;
  QString shownVolume_;
  QString hiddenTitle_;
  QTimer* save_ = nullptr;
  QTimer* volumeShow_ = nullptr;
};
