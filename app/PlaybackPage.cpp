/*
 * Builds a form of playback settings, fills it from the settings file whenever the page is shown,
 * and stores what the user changes. A typed number goes from its field to Commit, which has
 * GainOf, CrossfadeOf or MegabytesOf parse it, and on to Write if it was accepted; the ReplayGain
 * mode and the learn box go to Write without parsing. The volume takes another path: it comes from
 * the callback or ShowVolume and leaves as VolumeChosen, so this page does not write it to the
 * file.
 */
#include "PlaybackPage.h"

#include "AudioSettings.h"
#include "CheckedField.h"
#include "Settings.h"
#include "SettingsWatcher.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A number, with or without `unit` after it (any case).
std::optional<double> NumberOf(const QString& text, const QString& unit) {
  QString number = text.trimmed();
  // The unit goes first and the space before it at the second trim: "2.5 dB" becomes "2.5 ", then
  // 2.5. One unit is cut at most, so "2 dB dB" is no number.
  if (number.endsWith(unit, Qt::CaseInsensitive)) number.chop(unit.size());
  bool ok = false;
  const double value = number.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// As the settings file spells a number the page wrote: no trailing zeros, no exponent.
QString Spelled(double value) { return QString::number(value, 'g', 10); }

}  // namespace

PlaybackPage::PlaybackPage(QString settingsPath, std::function<int()> volume, QWidget* parent)
    : QWidget(parent), settingsPath_(std::move(settingsPath)), volume_(std::move(volume)) {
  setObjectName(QStringLiteral("playbackPage"));
  auto* layout = new QVBoxLayout(this);
  form_ = new QFormLayout;
  layout->addLayout(form_);

  auto* volumeRow = new QHBoxLayout;
  volumeSlider_ = new QSlider(Qt::Horizontal, this);
  volumeSlider_->setObjectName(QStringLiteral("volume"));
  volumeSlider_->setRange(0, 100);
  volumeSlider_->setSingleStep(1);
  volumeSlider_->setPageStep(10);
  volumeShown_ = new QLabel(this);
  // Room for the widest text, so that the slider does not change length as the number gains or
  // loses digits.
  volumeShown_->setMinimumWidth(volumeShown_->fontMetrics().horizontalAdvance(QStringLiteral("100 %")));
  volumeRow->addWidget(volumeSlider_);
  volumeRow->addWidget(volumeShown_);
  auto* volumeLabel = new QLabel(tr("V&olume:"), this);
  volumeLabel->setBuddy(volumeSlider_);
  form_->addRow(volumeLabel, volumeRow);
  // valueChanged comes from setValue too, not just from the user's hand, which is why ShowVolume
  // has to block it.
  connect(volumeSlider_, &QSlider::valueChanged, this, [this](int value) {
    volumeShown_->setText(tr("%1 %").arg(value));
    emit VolumeChosen(value);
  });

  mode_ = new QComboBox(this);
  mode_->setObjectName(QStringLiteral("replayGain"));
  // The item's data is the word written to the file, so the shown text can be translated freely.
  // Load finds the item by the same word.
  mode_->addItem(tr("By song"), QStringLiteral("track"));
  mode_->addItem(tr("By album"), QStringLiteral("album"));
  mode_->addItem(tr("Off"), QStringLiteral("off"));
  form_->addRow(tr("&ReplayGain:"), mode_);
  // activated is emitted for the user's choice but not for setCurrentIndex, so Load can set the
  // mode without writing it back.
  connect(mode_, &QComboBox::activated, this, &PlaybackPage::ModeChosen);

  preamp_ = AddNumber(form_, tr("&Pre-amp (dB):"), "preamp");
  fallback_ = AddNumber(form_, tr("&Without gain tags (dB):"), "fallback");
  crossfade_ = AddNumber(form_, tr("Cross&fade (seconds):"), "crossfade");
  const QString gainRefusal =
      tr("A gain in dB from %1 to %2, such as -3 or 2.5").arg(AudioSettings::kLowestDb).arg(AudioSettings::kHighestDb);
  // editingFinished comes on Enter or when the focus leaves, so a half-typed "-" is not refused.
  // The refusal text is captured by copy because the handler outlives the constructor.
  connect(preamp_.edit, &QLineEdit::editingFinished, this,
          [this, gainRefusal] { Commit(preamp_, AudioSettings::kPreampKey, &GainOf, gainRefusal); });
  connect(fallback_.edit, &QLineEdit::editingFinished, this,
          [this, gainRefusal] { Commit(fallback_, AudioSettings::kFallbackKey, &GainOf, gainRefusal); });
  connect(crossfade_.edit, &QLineEdit::editingFinished, this, [this] {
    Commit(crossfade_, AudioSettings::kCrossfadeKey, &CrossfadeOf,
           tr("A number of seconds from 0 to %1 (0: the next song follows without a gap)")
               .arg(AudioSettings::kLongestCrossfadeS));
  });
  learn_ = new QCheckBox(tr("&Learn from the songs I skip"), this);
  learn_->setObjectName(QStringLiteral("learn"));
  form_->addRow(QString(), learn_);
  connect(learn_, &QCheckBox::toggled, this,
          [this](bool on) { Write(QStringLiteral("learn"), on ? QStringLiteral("on") : QStringLiteral("off")); });
  offlineCache_ = AddNumber(form_, tr("Offline cac&he (MB):"), "offlineCache");
  offlineCache_.edit->setToolTip(tr("How much of a Subsonic server's songs is kept on this computer, to play "
                                    "while the server cannot be reached; 0 keeps none"));
  connect(offlineCache_.edit, &QLineEdit::editingFinished, this, [this] {
    Commit(offlineCache_, QStringLiteral("offline-cache"), &MegabytesOf, tr("A whole number of MB from 0 up, such as 1024"));
  });
  // The choices that other parts of the program add (a genre and years, the cache) are rows
  // of form_ after this one; their access keys must not be the tabs' (c, y, e, k, v) nor these
  // (o, r, p, w, f, l, h).
  layout->addStretch();
}

PlaybackPage::NumberField PlaybackPage::AddNumber(QFormLayout* form, const QString& caption, const char* name) {
  return CheckedField::Add(this, form, caption, name);
}

PlaybackPage::~PlaybackPage() {
  // The window closing as the page goes takes the focus from a field: its editingFinished
  // must not reach a page that is no longer whole.
  for (const QLineEdit* edit : {preamp_.edit, fallback_.edit, crossfade_.edit, offlineCache_.edit})
    disconnect(edit, nullptr, this, nullptr);
}

// Loading at each showing picks up values changed elsewhere, and replaces a refused entry still in
// a field with the stored value.
void PlaybackPage::showEvent(QShowEvent* event) {
  Load();
  QWidget::showEvent(event);
}

void PlaybackPage::Load() {
  // Calling an empty std::function would throw; without a callback the slider stays as it is.
  if (volume_) ShowVolume(volume_());
  const Settings settings(settingsPath_);  // the file read once for the whole page
  const AudioSettings audio = AudioSettings::Read(settings);
  const char* mode = audio.replayGain == AudioSettings::ReplayGain::Album ? "album"
                     : audio.replayGain == AudioSettings::ReplayGain::Off ? "off"
                                                                           : "track";
  // The words must match the items' data: findData returns -1 for an unknown one, which would
  // leave the box with nothing selected.
  mode_->setCurrentIndex(mode_->findData(QLatin1String(mode)));
  {
    const QSignalBlocker quiet(learn_);  // showing the setting writes nothing
    learn_->setChecked(SettingsWatcher::ReadLearning(settings));
  }
  // The file's crossfade is held in milliseconds but shown in seconds: 1500 appears as 1.5.
  // setText does not emit editingFinished, so filling the fields commits nothing.
  for (const auto& [field, value] : {std::pair{&preamp_, audio.preampDb}, std::pair{&fallback_, audio.fallbackDb},
                                     std::pair{&crossfade_, audio.crossfadeMs / 1000.0}}) {
    field->edit->setText(Spelled(value));
    field->reason->hide();
  }
  offlineCache_.edit->setText(QString::number(SettingsWatcher::ReadOfflineCacheMb(settings)));
  offlineCache_.reason->hide();
}

void PlaybackPage::ShowVolume(int volume) {
  // Unblocked, a volume set elsewhere would be sent out again as VolumeChosen. The block also
  // silences the handler that updates the label, so the label is set here.
  const QSignalBlocker quiet(volumeSlider_);
  volumeSlider_->setValue(volume);
  // Read back from the slider, which keeps to its range: a volume of 130 is shown as 100 %.
  volumeShown_->setText(tr("%1 %").arg(volumeSlider_->value()));
}

std::optional<double> PlaybackPage::GainOf(const QString& text) {
  const std::optional<double> db = NumberOf(text, QStringLiteral("db"));
  if (!db || *db < AudioSettings::kLowestDb || *db > AudioSettings::kHighestDb) return std::nullopt;
  return db;
}

std::optional<double> PlaybackPage::MegabytesOf(const QString& text) {
  const std::optional<double> mb = NumberOf(text, QStringLiteral("mb"));
  // Comparing with the floor refuses fractions such as 512.5. The top, 1073741824, is the largest
  // size ReadOfflineCacheMb takes, and its ten digits just fit the precision Spelled writes with.
  if (!mb || *mb < 0.0 || *mb != std::floor(*mb) || *mb > double(qint64{1} << 30)) return std::nullopt;
  return mb;
}

std::optional<double> PlaybackPage::CrossfadeOf(const QString& text) {
  const std::optional<double> seconds = NumberOf(text, QStringLiteral("s"));
  if (!seconds || *seconds < 0.0 || *seconds > AudioSettings::kLongestCrossfadeS) return std::nullopt;
  return seconds;
}

void PlaybackPage::ModeChosen() { Write(AudioSettings::kReplayGainKey, mode_->currentData().toString()); }

void PlaybackPage::Commit(const NumberField& field, const QString& key, std::optional<double> (*parse)(const QString&),
                          const QString& refusal) {
  // A refused entry stays in the field for correction while the file keeps its old value. An
  // accepted "2.50 dB" is stored as 2.5, though the field shows the typed text until the next
  // Load.
  const std::optional<double> value = parse(field.edit->text());
  field.reason->setText(value ? QString() : refusal);
  field.reason->setVisible(!value);
  if (value) Write(key, Spelled(*value));
}

void PlaybackPage::Write(const QString& key, const QString& value) {
  Settings settings(settingsPath_);
  // An unchanged value is not written: a file without the key keeps its default without it.
  const QString unset = key == AudioSettings::kReplayGainKey ? QStringLiteral("track")
                        : key == QLatin1String("offline-cache")
                            ? QString::number(SettingsWatcher::kDefaultOfflineCacheMb)
                            : QStringLiteral("0");
  // Merely leaving a field commits it, so without this check a visit would write defaults into the
  // file: with no offline-cache key, 1024 equals `unset` and nothing is stored. For learn, neither
  // "on" nor "off" equals "0", so a toggle is written whenever the key is absent.
  if ((settings.Contains(key) ? settings.Value(key).toString().trimmed() : unset) == value) return;
  settings.SetValue(key, value);
  settings.Sync();
}
