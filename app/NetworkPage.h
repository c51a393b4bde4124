#pragma once

#include "CheckedField.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;

// The settings window's page of what a Subsonic server's songs cost on the network: the
// highest bitrate and the format they are asked for in, the bitrate on a metered network,
// and whether songs kept on this computer come first there. Each change is written to the
// settings file at once, where the settings watcher gives it to the song cycle (from the
// next song on); a value the page cannot take is refused under its field and not written.
class NetworkPage : public QWidget {
  Q_OBJECT
 public:
  explicit NetworkPage(QString settingsPath, QWidget* parent = nullptr);
  ~NetworkPage() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Field : CheckedField {
    QString key;
    QString unset;  // what the file's lack of the key means, as the page shows it
    std::function<std::optional<QString>(const QString&)> parse;  // as the file is to spell it
    QString refusal;
  };
  void Load();
  void Commit(const Field& field);
  void Write(const QString& key, const QString& value, const QString& unset);

  QString settingsPath_;
  QFormLayout* form_ = nullptr;
  Field maxBitrate_;
  Field format_;
  Field meteredBitrate_;
  QCheckBox* offlineWhenMetered_ = nullptr;
};
