#pragma once

#include "CheckedField.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSlider;

// The settings window's page of how songs sound: the volume (the wheel's and the desktop's
// media controls' own value), ReplayGain's mode, pre-amp and fallback, the crossfade, and
// whether the stream learns from the songs skipped, and how much of a Subsonic server's
// songs is kept for offline play.
// Each change is written to the settings file at once, where the settings watcher gives it
// to the player; a value the page cannot take is refused under its field and not written.
class PlaybackPage : public QWidget {
  Q_OBJECT
 public:
  // `volume` tells the player's volume now (0..100).
  PlaybackPage(QString settingsPath, std::function<int()> volume, QWidget* parent = nullptr);
  ~PlaybackPage() override;

  // Shows a volume set elsewhere (the wheel, the desktop).
  void ShowVolume(int volume);

  // A gain in dB as typed ("-3", "2.5 dB") within ReplayGain's bounds; none when it is not.
  static std::optional<double> GainOf(const QString& text);
  // A crossfade in seconds as typed ("2", "1.5s") from 0 to 12; none when it is not.
  static std::optional<double> CrossfadeOf(const QString& text);
  // A size in MB as typed ("512", "2048 MB"), a whole number from 0 up; none when it is not.
  static std::optional<double> MegabytesOf(const QString& text);

 signals:
  void VolumeChosen(int volume);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  using NumberField = CheckedField;
  NumberField AddNumber(QFormLayout* form, const QString& caption, const char* name);
  void Load();
  void ModeChosen();
  // Writes `field`'s value to `key` when `parse` takes it, else says why under it.
  void Commit(const NumberField& field, const QString& key, std::optional<double> (*parse)(const QString&),
              const QString& refusal);
  void Write(const QString& key, const QString& value);

  QString settingsPath_;
  std::function<int()> volume_;
  QSlider* volumeSlider_ = nullptr;
  QLabel* volumeShown_ = nullptr;
  QComboBox* mode_ = nullptr;
  NumberField preamp_;
  NumberField fallback_;
  NumberField crossfade_;
  QCheckBox* learn_ = nullptr;  // the stream learns from early skips
  NumberField offlineCache_;    // MB of a Subsonic server's songs kept for offline play
  // Where the choices other parts of the program add go: after the crossfade.
  QFormLayout* form_ = nullptr;
};
