/*
 * Edits the stream settings through three text fields and a checkbox, each saved by itself. A
 * Field joins its widgets with a settings key, a parser, the words of a refusal and the value a
 * missing key stands for, so one Commit serves all three. Typed text goes through the parser to
 * Commit and on to Write; Load brings the stored values back the other way when the page is shown.
 */
#include "NetworkPage.h"

#include "CheckedField.h"
#include "Settings.h"
#include "StreamSettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Gives BitrateOf the form a Field's parser needs. The number is turned back into text, so the
// field and the file get plain digits; a refusal passes through as nullopt.
std::optional<QString> BitrateText(const QString& text) {
  const std::optional<int> kbps = StreamSettings::BitrateOf(text);
  return kbps ? std::optional(QString::number(*kbps)) : std::nullopt;
}

}  // namespace

NetworkPage::NetworkPage(QString settingsPath, QWidget* parent)
    : QWidget(parent), settingsPath_(std::move(settingsPath)) {
  setObjectName(QStringLiteral("networkPage"));
  auto* layout = new QVBoxLayout(this);
  form_ = new QFormLayout;
  layout->addLayout(form_);
  const QString bitrateRefusal = tr("0, or a bitrate in kbit/s from %1 to %2, such as 96")
                                     .arg(StreamSettings::kLowestKbps)
                                     .arg(StreamSettings::kHighestKbps);
  // Access keys: not the tabs' (c, y, k, v, e).
  maxBitrate_ = {CheckedField::Add(this, form_, tr("&Highest bitrate (kbit/s, 0: as stored):"), "maxBitrate"),
                 StreamSettings::kMaxBitrateKey, QStringLiteral("0"), &BitrateText, bitrateRefusal};
  format_ = {CheckedField::Add(this, form_, tr("&Format:"), "format"), StreamSettings::kFormatKey, QString(),
             &StreamSettings::FormatOf,
             tr("raw, or a format's name in letters and digits, such as opus or mp3")};
  format_.edit->setPlaceholderText(tr("the server's choice"));
  format_.edit->setToolTip(tr("raw: as stored, never converted; or a format the server offers, such as opus or mp3"));
  // Unlike the highest bitrate, a missing key here stands for the metered default and not for 0. A
  // 0 typed here is therefore compared with that default when the file has no key.
  meteredBitrate_ = {CheckedField::Add(this, form_, tr("On a &metered network (kbit/s, 0: as above):"), "meteredBitrate"),
                     StreamSettings::kMeteredBitrateKey,
                     QString::number(StreamSettings::kDefaultMeteredKbps), &BitrateText, bitrateRefusal};
  // The loop takes pointers to members, so the one each handler captures lives as long as the
  // page. editingFinished comes on Enter and when the field loses the focus, not at each key.
  for (Field* field : {&maxBitrate_, &format_, &meteredBitrate_})
    connect(field->edit, &QLineEdit::editingFinished, this, [this, field] { Commit(*field); });

  offlineWhenMetered_ = new QCheckBox(tr("On a metered network, &play songs kept on this computer first"), this);
  offlineWhenMetered_->setObjectName(QStringLiteral("offlineWhenMetered"));
  form_->addRow(offlineWhenMetered_);  // across both columns: the page stays narrow
  // toggled also fires when the program sets the box, which is why Load() has to block it.
  connect(offlineWhenMetered_, &QCheckBox::toggled, this, [this](bool on) {
    Write(StreamSettings::kOfflineWhenMeteredKey, on ? QStringLiteral("on") : QStringLiteral("off"), QStringLiteral("off"));
  });
  layout->addStretch();
}

NetworkPage::~NetworkPage() {
  // The window closing as the page goes takes the focus from a field: its editingFinished
  // must not reach a page that is no longer whole.
  for (const Field* field : {&maxBitrate_, &format_, &meteredBitrate_}) disconnect(field->edit, nullptr, this, nullptr);
}

void NetworkPage::showEvent(QShowEvent* event) {
  Load();
  QWidget::showEvent(event);
}

void NetworkPage::Load() {
  const StreamSettings stream = StreamSettings::Read(Settings(settingsPath_));
  // setText does not emit editingFinished, so the fields need no blocker.
  maxBitrate_.edit->setText(QString::number(stream.maxKbps));
  format_.edit->setText(stream.format);
  meteredBitrate_.edit->setText(QString::number(stream.meteredKbps));
  // Refused text has just been replaced by the stored value, so its reason no longer applies.
  for (const Field* field : {&maxBitrate_, &format_, &meteredBitrate_}) field->reason->hide();
  const QSignalBlocker quiet(offlineWhenMetered_);  // showing the setting writes nothing
  offlineWhenMetered_->setChecked(stream.offlineWhenMetered);
}

// Refused text stays in the field with the reason under it, and the stored setting is not touched.
// Accepted text is replaced by the parser's form of it, which is also what gets saved.
void NetworkPage::Commit(const Field& field) {
  const std::optional<QString> value = field.parse(field.edit->text());
  field.reason->setText(value ? QString() : field.refusal);
  field.reason->setVisible(!value);
  if (!value) return;
  field.edit->setText(*value);
  Write(field.key, *value, field.unset);
}

// `unset` is the value a missing key stands for. With no key in the file, a highest bitrate of 0
// returns early and 96 is written; going back to 0 later writes "0" and does not remove the key.
void NetworkPage::Write(const QString& key, const QString& value, const QString& unset) {
  Settings settings(settingsPath_);
  // An unchanged value is not written: a file without the key keeps its default without it.
  if ((settings.Contains(key) ? settings.Value(key).toString().trimmed() : unset) == value) return;
  settings.SetValue(key, value);
  settings.Sync();
}
