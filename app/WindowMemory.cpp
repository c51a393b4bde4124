#include "WindowMemory.h"

#include "Settings.h"
#include "untMusic.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

WindowMemory::WindowMemory(Tfrmusic& window, Settings& settings, QObject* parent)
    : QObject(parent), window_(window), settings_(settings) {
  save_ = new QTimer(this);
  save_->setSingleShot(true);
  save_->setInterval(kSaveDelayMs);
  connect(save_, &QTimer::timeout, this, &WindowMemory::Save);
  volumeShow_ = new QTimer(this);
  volumeShow_->setSingleShot(true);
  volumeShow_->setInterval(kVolumeShownMs);
  connect(volumeShow_, &QTimer::timeout, this, &WindowMemory::EndVolumeShow);
  connect(&window_, &Form::OnClose, this, [this] { Save(); });
  // The wheel over the window, its picture or its title; a drag of the window starts
  // with a press on the picture.
  window_.installEventFilter(this);
  window_.img1->installEventFilter(this);
  window_.lblName->installEventFilter(this);
}

namespace {

// The place is kept in device pixels, the screen's own, so that it stays where the user left
// it whatever the scale; Qt scales a screen's logical geometry about its top left corner.
QPoint ToDevice(QPoint logical, const QScreen& screen) {
  const QPoint origin = screen.geometry().topLeft();
  return origin + (logical - origin) * screen.devicePixelRatio();
}

QPoint FromDevice(QPoint device, const QScreen& screen) {
  const QPoint origin = screen.geometry().topLeft();
  return origin + (device - origin) / screen.devicePixelRatio();
}

}  // namespace

int WindowMemory::VolumeAfter(int volume, int notches) {
  // From 98, one notch up gives 103, which is held at 100.
  return std::clamp(volume + notches * kVolumeStep, 0, 100);
}

std::optional<QPoint> WindowMemory::PlaceOnScreens(QPoint remembered, QSize size, const QList<QRect>& areas) {
  const QPoint centre = remembered + QPoint(size.width() / 2, size.height() / 2);
  for (const QRect& area : areas) {
    if (!area.contains(centre)) continue;
    // QRect::right() is the last column inside, hence the + 1: in an area 1920 wide from 0, a
    // window 300 wide remembered at 1700 goes to 1620. The inner max keeps the upper bound from
    // falling below the lower when the window is wider than the area, as std::clamp requires.
    const int x =
        std::clamp(remembered.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    const int y =
        std::clamp(remembered.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    return QPoint(x, y);
  }
  return std::nullopt;
}

void WindowMemory::Restore() {
  bool ok = false;
  const int volume = settings_.Value(kVolumeKey).toInt(&ok);
  if (ok) window_.wmp1->setVolume(std::clamp(volume, 0, 100));

  const QVariant place = settings_.Value(kPlaceKey);
  if (!place.canConvert<QPoint>()) return;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const qreal ratio = screen->devicePixelRatio();
    const QRect area = screen->availableGeometry();
    const QRect deviceArea(ToDevice(area.topLeft(), *screen), area.size() * ratio);
    if (const auto at = PlaceOnScreens(place.toPoint(), window_.size() * ratio, {deviceArea})) {
      // Placed here rather than centred at the first show.
      window_.setProperty("Position", QStringLiteral("poDesigned"));
      window_.move(FromDevice(*at, *screen));
      return;
    }
  }
}

void WindowMemory::Save() {
  save_->stop();
  if (moved_) {
    const QScreen* screen = window_.screen();
    settings_.SetValue(kPlaceKey, screen ? ToDevice(window_.pos(), *screen) : window_.pos());
  }
  settings_.SetValue(kVolumeKey, window_.wmp1->volume());
  settings_.Sync();
}

void WindowMemory::ScheduleSave() {
  save_->start();
  emit VolumeChanged(window_.wmp1->volume());
}

void WindowMemory::SetVolume(int volume) {
  window_.wmp1->setVolume(std::clamp(volume, 0, 100));
  ScheduleSave();
}

void WindowMemory::ResetPlace() {
  moved_ = false;
  settings_.Remove(kPlaceKey);
  settings_.Sync();
  // Where a first start puts it (Form::Show).
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->geometry();
  window_.move(area.x() + (area.width() - window_.width()) / 2, area.y() + (area.height() - window_.height()) / 2);
}

bool WindowMemory::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (watched == window_.img1) pressed_ = true;
      break;
    case QEvent::Move:
      // Only the user moves the window once it is shown: the program places it only
      // before its first show.
      if (watched == &window_ && pressed_) {
        moved_ = true;
        save_->start();
      }
      break;
    case QEvent::Wheel:
      Wheel(*static_cast<QWheelEvent*>(event));
      return true;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void WindowMemory::Wheel(const QWheelEvent& event) {
  // A notch is 120; touchpads send smaller steps, which add up.
  wheelRemainder_ += event.angleDelta().y();
  const int notches = wheelRemainder_ / 120;
  if (notches == 0) return;
  wheelRemainder_ -= notches * 120;
  const int volume = VolumeAfter(window_.wmp1->volume(), notches);
  window_.wmp1->setVolume(volume);
  ShowVolume(volume);
  ScheduleSave();
}

void WindowMemory::ShowVolume(int volume) {
  // While the title still shows the last volume text, hiddenTitle_ is kept; otherwise a second
  // turn would store that text as the song's title.
  Label* title = window_.lblName;
  // The song's title comes back afterwards, unless the song changes meanwhile.
  if (shownVolume_.isEmpty() || title->CaptionText() != shownVolume_) hiddenTitle_ = title->CaptionText();
  shownVolume_ = QCoreApplication::translate("TFRMUSIC", "音量 %1%").arg(volume);
  title->setCaptionText(shownVolume_);
  title->setLeft(std::max(0, (window_.width() - title->Width()) / 2));
  volumeShow_->start();
}

void WindowMemory::EndVolumeShow() {
  if (window_.lblName->CaptionText() == shownVolume_) window_.lblName->setCaptionText(hiddenTitle_);
  // Empty means no volume is showing, so the next turn reads the title afresh.
  shownVolume_.clear();
  hiddenTitle_.clear();
}
