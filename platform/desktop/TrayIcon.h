#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <string>

// The program's notification-area icon: a component over QSystemTrayIcon that the stored
// layout creates and configures by property name.
//
//  - Active (default true): the icon stands in the tray from creation until destruction.
//  - UseAppIcon (default true): the icon is the application's window icon, and follows it
//    when it changes later. Otherwise Icon is shown.
//  - AutoHide: stored only.
//  - Hint: the tooltip text (UTF-8); the tip shows TipText(Hint), always as plain text.
//    A hint set by SetWholeHint() shows WholeTipText(Hint) instead.
//  - PopupMenu: the menu a right click opens at the pointer (its aboutToShow runs first).
//
// Mouse actions become the events OnClick (left and middle button) and OnDblClick; a right
// click only opens PopupMenu.
class TrayIcon : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool Active READ Active WRITE setActive)
  Q_PROPERTY(bool AutoHide READ AutoHide WRITE setAutoHide)
  Q_PROPERTY(bool UseAppIcon READ UseAppIcon WRITE setUseAppIcon)
  Q_PROPERTY(QIcon Icon READ Icon WRITE setIcon)
  Q_PROPERTY(QString Hint READ hintText WRITE setHintText)
  Q_PROPERTY(QMenu* PopupMenu READ PopupMenu WRITE setPopupMenu)

 public:
  // Longest tip in bytes of UTF-8.
  static constexpr std::size_t kMaxTipBytes = 63;
  // Longest line of a whole tip, in characters: about a screen's width, as the XEmbed tray's
  // tooltip does not wrap plain text.
  static constexpr qsizetype kMaxTipLineChars = 160;

  explicit TrayIcon(QObject* parent = nullptr);
  ~TrayIcon() override;

  // While one exists, no icon goes into the tray; when the last one ends, every active icon
  // with an icon shows. A window being put up holds one, so that the tray's own window and
  // its dock request come after the window rather than before it. The QSystemTrayIcon itself
  // is made then too: making one looks for a D-Bus tray on the session bus (without a bus,
  // libdbus forks to try to start one).
  class ShowingDeferral {
   public:
    ShowingDeferral();
    ~ShowingDeferral();
    ShowingDeferral(const ShowingDeferral&) = delete;
    ShowingDeferral& operator=(const ShowingDeferral&) = delete;
  };

  // The tip a hint shows: the text before the first "|" (all of it without one), cut to at
  // most kMaxTipBytes bytes without splitting a UTF-8 character.
  static std::string TipText(const std::string& hint);
  // The tip of a hint shown whole: every line as it is ("|" too), a line longer than
  // kMaxTipLineChars cut after its last word that fits, with "…".
  static QString WholeTipText(const QString& hint);

  // `text` in a form that every tray shows as the same plain text. Qt shows a tooltip as
  // rich text when Qt::mightBeRichText() guesses so (a song named "<img src=... width=16000>"
  // is then an image); for such a text a WORD JOINER (U+2060, invisible) follows every '<'
  // and '&', so that neither Qt nor a tray host that reads markup sees a tag or an entity.
  // Any other text is returned as it is.
  static QString PlainTip(const QString& text);

  bool Active() const { return active_; }
  void setActive(bool active);

  bool AutoHide() const { return autoHide_; }
  void setAutoHide(bool autoHide) { autoHide_ = autoHide; }

  bool UseAppIcon() const { return useAppIcon_; }
  void setUseAppIcon(bool use);

  QIcon Icon() const { return icon_; }
  void setIcon(const QIcon& icon);

  // UTF-8. A hint equal to the current one changes nothing.
  std::string Hint() const { return hint_; }
  void setHint(const std::string& utf8);
  // A hint shown whole (WholeTipText) rather than by the tip's byte rule: the program's own
  // lines and the songs of sources other than the web service.
  void SetWholeHint(const std::string& utf8);
  // What the tray is given to show.
  const QString& Tip() const { return tip_; }
  QString hintText() const { return QString::fromStdString(hint_); }
  void setHintText(const QString& text) { setHint(text.toStdString()); }

  QMenu* PopupMenu() const { return popupMenu_; }
  void setPopupMenu(QMenu* menu);

 signals:
  void OnClick(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
  void OnDblClick(QObject* Sender);

 protected:
  // Turns QSystemTrayIcon's activation into our events.
  void TrayActivated(QSystemTrayIcon::ActivationReason reason);
  // Hands a changed tip to the tray; called only when the tip text differs from the last one.
  virtual void ApplyToolTip(const QString& tip);
  // The QSystemTrayIcon, made now if it was not yet.
  QSystemTrayIcon& SystemTrayIcon();

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateShownIcon();
  void UpdateVisibility();
  void ShowHint(const std::string& utf8, bool whole);

  QSystemTrayIcon* tray_ = nullptr;  // owned as a child, made when first shown or asked for
  QIcon shownIcon_;
  bool active_ = true;
  bool autoHide_ = false;
  bool useAppIcon_ = true;
  QIcon icon_;
  std::string hint_;
  bool wholeHint_ = false;
  QString tip_;
  QPointer<QMenu> popupMenu_;
};
