/*
 * Edits two things kept in different places: the notification choice in the settings file, and the
 * start at login as an entry in the user's autostart folder. Both are read again each time the
 * page is shown, and each control takes effect at once, without a button to apply it. The page
 * keeps no copy of either: the login box is set from whether the entry's file exists, before and
 * after a change. Moving the window is left to whoever receives the page's signal.
 */
#include "DesktopPage.h"

#include "DesktopLog.h"
#include "NotifySetting.h"
#include "Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {

// An Exec line's program, quoted as desktop launchers read it when it holds a
// reserved character, with "%" doubled and the string's own escape of "\".
QString ExecQuoted(const QString& program) {
  // The percent sign is not listed because doubling it is enough; it needs no quotes.
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  QString quoted;
  bool needsQuotes = false;
  for (const QChar c : program) {
    if (reserved.contains(c)) needsQuotes = true;
    // These four keep their meaning inside double quotes and need a backslash. All are in the
    // reserved list too, so a backslash is not added without quotes around it.
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  if (needsQuotes) quoted = u'"' + quoted + u'"';
  quoted.replace(u'%', QStringLiteral("%%"));
  // Has to come last, to double the backslashes the loop added as well: /opt/a$b becomes
  // "/opt/a\$b" in quotes and then "/opt/a\\$b" in the file.
  return quoted.replace(u'\\', QStringLiteral("\\\\"));
}

}  // namespace

DesktopPage::DesktopPage(QString settingsPath, QWidget* parent)
    : QWidget(parent), settingsPath_(std::move(settingsPath)) {
  setObjectName(QStringLiteral("desktopPage"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);

  notify_ = new QComboBox(this);
  notify_->setObjectName(QStringLiteral("notify"));
  using When = NotifySetting::When;
  // Each item carries the setting's own name as its data, so reading and writing do not depend on
  // the translated text.
  notify_->addItem(tr("Only while the window is hidden"), NotifySetting::Name(When::Hidden));
  notify_->addItem(tr("Always"), NotifySetting::Name(When::Always));
  notify_->addItem(tr("Never"), NotifySetting::Name(When::Never));
  form->addRow(tr("Song &notifications:"), notify_);
  // activated, like the box's clicked below, comes only from the user. Load() can therefore set
  // both controls without writing anything.
  connect(notify_, &QComboBox::activated, this, &DesktopPage::NotifyChosen);

  startAtLogin_ = new QCheckBox(tr("Start at &login"), this);
  startAtLogin_->setObjectName(QStringLiteral("startAtLogin"));
  layout->addWidget(startAtLogin_);
  connect(startAtLogin_, &QCheckBox::clicked, this, &DesktopPage::StartAtLoginChosen);
  startAtLoginReason_ = new QLabel(this);
  startAtLoginReason_->setObjectName(QStringLiteral("startAtLoginReason"));
  startAtLoginReason_->setStyleSheet(QStringLiteral("color: #b00020"));
  startAtLoginReason_->setWordWrap(true);
  startAtLoginReason_->hide();
  layout->addWidget(startAtLoginReason_);

  auto* reset = new QPushButton(tr("Put the window back in the &middle"), this);
  reset->setObjectName(QStringLiteral("resetPlace"));
  reset->setAutoDefault(false);
  connect(reset, &QPushButton::clicked, this, [this] {
    emit ResetPlaceRequested();
    placeNote_->setText(tr("The window stands in the middle of the screen, and starts there until you move it."));
    placeNote_->show();
  });
  layout->addWidget(reset, 0, Qt::AlignLeft);
  placeNote_ = new QLabel(this);
  placeNote_->setObjectName(QStringLiteral("placeNote"));
  placeNote_->setWordWrap(true);
  placeNote_->hide();
  layout->addWidget(placeNote_);
  layout->addStretch();
}

void DesktopPage::showEvent(QShowEvent* event) {
  Load();
  QWidget::showEvent(event);
}

void DesktopPage::Load() {
  const Settings settings(settingsPath_);
  notify_->setCurrentIndex(notify_->findData(NotifySetting::Name(NotifySetting::Read(settings))));
  // The file, not a setting: removed by hand or by another desktop tool, it is off.
  startAtLogin_->setChecked(QFileInfo::exists(AutostartPath()));
}

void DesktopPage::NotifyChosen() {
  Settings settings(settingsPath_);
  // Written only when it changes what the program does: a file without the key keeps the
  // default without it.
  const QString notify = notify_->currentData().toString();
  // A missing key counts as Hidden, so choosing that in a fresh file writes nothing. A value that
  // differs only in case or outer blanks is also left as it stands.
  const QString before = settings.Contains(NotifySetting::kKey) ? settings.Value(NotifySetting::kKey).toString().trimmed()
                                                                : NotifySetting::Name(NotifySetting::When::Hidden);
  if (notify.compare(before, Qt::CaseInsensitive) == 0) return;
  settings.SetValue(NotifySetting::kKey, notify);
  settings.Sync();
}

void DesktopPage::StartAtLoginChosen(bool on) {
  QString why;
  const bool done = SetStartAtLogin(on, &why);
  startAtLoginReason_->setText(done ? QString() : why);
  startAtLoginReason_->setVisible(!done);
  // The click has already changed the box, so after a failure it must be set back to what is on
  // disk. setChecked does not emit clicked and cannot lead back here.
  startAtLogin_->setChecked(QFileInfo::exists(AutostartPath()));
}

QString DesktopPage::AutostartPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/autostart/tunewisp.desktop");
}

// Takes the launcher from the program's resources and replaces each line that begins with Exec=.
// The match is at the line's start, so a TryExec line would stay, and the other lines pass through
// unchanged.
QByteArray DesktopPage::AutostartEntry(const QString& program) {
  QFile launcher(QStringLiteral(":/tunewisp.desktop"));
  QByteArray entry;
  if (launcher.open(QIODevice::ReadOnly)) entry = launcher.readAll();
  QList<QByteArray> lines = entry.split('\n');
  for (QByteArray& line : lines)
    if (line.startsWith("Exec=")) line = "Exec=" + ExecQuoted(program).toUtf8();
  return lines.join('\n');
}

// `why` is written only on failure and must not be null then.
bool DesktopPage::SetStartAtLogin(bool on, QString* why) {
  const QString path = AutostartPath();
  if (!on) {
    // An entry that is already gone counts as success, though remove() would fail on it.
    if (!QFileInfo::exists(path) || QFile::remove(path)) return true;
    *why = tr("Cannot remove %1").arg(path);
    qCWarning(lcDesktop).noquote() << "cannot remove the autostart entry" << path;
    return false;
  }
  QSaveFile file(path);
  const QByteArray entry = AutostartEntry(QCoreApplication::applicationFilePath());
  // The order matters: the folder must exist before the open, which makes a temporary file beside
  // the target, and commit() puts that in place only after a full write. When a step fails the
  // later ones are skipped and an earlier entry stays as it was.
  const bool written = QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
                       file.write(entry) == entry.size() && file.commit();
  if (written) return true;
  *why = tr("Cannot write %1: %2").arg(path, file.errorString());
  qCWarning(lcDesktop).noquote() << "cannot write the autostart entry" << path << file.errorString();
  return false;
}
