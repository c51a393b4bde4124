#include "TrayIcon.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QStringList>
#include <QTextDocument>

#include <vector>

namespace {

// True for a byte that continues a UTF-8 character (10xxxxxx).
bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The deferrals alive, and the icons that follow them (GUI thread only).
int& deferrals() {
  static int count = 0;
  return count;
}

std::vector<TrayIcon*>& liveIcons() {
  static std::vector<TrayIcon*> icons;
  return icons;
}

}  // namespace

TrayIcon::ShowingDeferral::ShowingDeferral() { ++deferrals(); }

TrayIcon::ShowingDeferral::~ShowingDeferral() {
  if (--deferrals() > 0) return;
  // A copy: showing an icon runs no code of ours, but stays safe if it ever did.
  for (TrayIcon* icon : std::vector<TrayIcon*>(liveIcons())) icon->UpdateVisibility();
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
  liveIcons().push_back(this);
  // QApplication::setWindowIcon() announces the change to every top-level widget and window
  // (never to the application object itself), so watch the whole application for it.
  qApp->installEventFilter(this);
  UpdateShownIcon();
}

TrayIcon::~TrayIcon() {
  std::erase(liveIcons(), this);
  if (tray_ != nullptr) tray_->hide();
}

QSystemTrayIcon& TrayIcon::SystemTrayIcon() {
  if (tray_ == nullptr) {
    tray_ = new QSystemTrayIcon(this);
    connect(tray_, &QSystemTrayIcon::activated, this, &TrayIcon::TrayActivated);
    tray_->setIcon(shownIcon_);
    tray_->setToolTip(PlainTip(tip_));
    tray_->setContextMenu(popupMenu_);
  }
  return *tray_;
}

std::string TrayIcon::TipText(const std::string& hint) {
  std::string tip = hint.substr(0, hint.find('|'));
  if (tip.size() > kMaxTipBytes) {
    std::size_t cut = kMaxTipBytes;
    // Step back to the lead byte of the character that straddles the cut, and drop it.
    while (cut > 0 && isContinuationByte(tip[cut])) --cut;
    tip.resize(cut);
  }
  return tip;
}

QString TrayIcon::WholeTipText(const QString& hint) {
  QStringList lines = hint.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    if (line.size() <= kMaxTipLineChars) continue;
    qsizetype cut = kMaxTipLineChars - 1;  // room for the ellipsis
    if (line.at(cut).isLowSurrogate()) --cut;  // never half a character
    // After the last word that fits; a line without a space (Chinese, an address) is cut
    // between characters.
    const qsizetype space = line.lastIndexOf(QLatin1Char(' '), cut);
    if (space > 0) cut = space;
    while (cut > 0 && line.at(cut - 1).isSpace()) --cut;
    line = line.left(cut) + QChar(0x2026);
  }
  return lines.join(QLatin1Char('\n'));
}

QString TrayIcon::PlainTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  constexpr QChar wordJoiner(0x2060);
  QString plain;
  plain.reserve(text.size() + text.size() / 4);
  for (const QChar c : text) {
    plain += c;
    if (c == u'<' || c == u'&') plain += wordJoiner;
  }
  return plain;
}

void TrayIcon::setActive(bool active) {
  active_ = active;
  UpdateVisibility();
}

void TrayIcon::setUseAppIcon(bool use) {
  useAppIcon_ = use;
  UpdateShownIcon();
}

void TrayIcon::setIcon(const QIcon& icon) {
  icon_ = icon;
  UpdateShownIcon();
}

void TrayIcon::setHint(const std::string& utf8) { ShowHint(utf8, false); }

void TrayIcon::SetWholeHint(const std::string& utf8) { ShowHint(utf8, true); }

void TrayIcon::ShowHint(const std::string& utf8, bool whole) {
  if (utf8 == hint_ && whole == wholeHint_) return;
  hint_ = utf8;
  wholeHint_ = whole;
  const QString tip = whole ? WholeTipText(QString::fromStdString(hint_)) : QString::fromStdString(TipText(hint_));
  if (tip != tip_) {
    tip_ = tip;
    ApplyToolTip(tip_);
  }
}

void TrayIcon::setPopupMenu(QMenu* menu) {
  popupMenu_ = menu;
  // QSystemTrayIcon pops the context menu up at the pointer on a right click; QMenu::popup()
  // emits aboutToShow before the menu is drawn.
  if (tray_ != nullptr) tray_->setContextMenu(menu);
}

void TrayIcon::TrayActivated(QSystemTrayIcon::ActivationReason reason) {
  const auto click = [this](Qt::MouseButton button) {
    const QPoint pos = QCursor::pos();
    emit OnClick(this, button, QGuiApplication::keyboardModifiers(), pos.x(), pos.y());
  };
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      click(Qt::LeftButton);
      break;
    case QSystemTrayIcon::MiddleClick:
      click(Qt::MiddleButton);
      break;
    case QSystemTrayIcon::DoubleClick:
      // The tray reports the first click of a double click as Trigger before this.
      emit OnDblClick(this);
      break;
    case QSystemTrayIcon::Context:  // the tray itself opens the context menu
    case QSystemTrayIcon::Unknown:
      break;
  }
}

void TrayIcon::ApplyToolTip(const QString& tip) {
  // The same text serves both trays: the XEmbed one shows it in a QToolTip, the D-Bus one
  // (StatusNotifierItem) sends it as the tooltip's title to the host.
  if (tray_ != nullptr) tray_->setToolTip(PlainTip(tip));
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ApplicationWindowIconChange && useAppIcon_) UpdateShownIcon();
  return QObject::eventFilter(watched, event);
}

void TrayIcon::UpdateShownIcon() {
  const QIcon icon = useAppIcon_ ? QApplication::windowIcon() : icon_;
  // The change is announced once per top-level window; set each new icon only once.
  if (icon.cacheKey() != shownIcon_.cacheKey()) {
    shownIcon_ = icon;
    if (tray_ != nullptr) tray_->setIcon(icon);
  }
  UpdateVisibility();
}

void TrayIcon::UpdateVisibility() {
  // Showing an icon-less QSystemTrayIcon only earns a warning; it shows once it has an icon.
  const bool visible = active_ && !shownIcon_.isNull() && deferrals() == 0;
  if (tray_ == nullptr && !visible) return;
  QSystemTrayIcon& tray = SystemTrayIcon();
  if (visible != tray.isVisible()) tray.setVisible(visible);
}
