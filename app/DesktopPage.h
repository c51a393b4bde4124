#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

// The settings window's page of the program on the desktop: when song changes show as
// notifications (the "notify" key, written at once), whether the program starts at login
// (a freedesktop autostart entry), and putting the window back where it first stood.
class DesktopPage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopPage(QString settingsPath, QWidget* parent = nullptr);

  // $XDG_CONFIG_HOME/autostart/tunewisp.desktop (~/.config when the variable is unset or
  // not absolute).
  static QString AutostartPath();
  // The autostart entry that starts `program`: the launcher's entry with its Exec line.
  static QByteArray AutostartEntry(const QString& program);
  // Writes (atomically) or removes the entry at AutostartPath(); false with `why` set when
  // the file system refuses.
  static bool SetStartAtLogin(bool on, QString* why);

 signals:
  // The window's remembered place is to be forgotten and the window put back in the middle.
  void ResetPlaceRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Load();
  void NotifyChosen();
  void StartAtLoginChosen(bool on);

  QString settingsPath_;
  QComboBox* notify_ = nullptr;  // NotifySetting's values, by name
  QCheckBox* startAtLogin_ = nullptr;
  QLabel* startAtLoginReason_ = nullptr;
  QLabel* placeNote_ = nullptr;
};
