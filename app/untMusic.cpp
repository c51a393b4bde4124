#include "untMusic.h"

#include "Application.h"
#include "Reported.h"
#include "Desktop.h"
#include "Dialogs.h"
#include "Redact.h"
#include "Text.h"
#include "version.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QScopeGuard>

#include <algorithm>

#ifndef TUNEWISP_SERVICE_URL
#error "TUNEWISP_SERVICE_URL must be defined by the build"
#endif
#ifndef TUNEWISP_SERVICE_DOC_URL
#error "TUNEWISP_SERVICE_DOC_URL must be defined by the build"
#endif

namespace Song {

std::string ServiceEndpoint() { return TUNEWISP_SERVICE_URL; }

std::string LookupAddress() { return WebSource::LookupAddressOf(ServiceEndpoint()); }

// The project's page, as the software-centre description names it.
constexpr char kProjectUrl[] = "https://github.com/tunewisp/tunewisp";

std::string OfflineMarked(const Track& track, const std::string& line) {
  return track.offline ? std::string(kOfflineMark) + " " + line : line;
}

std::string AboutText(const QString& source, bool offline) {
  // Line by line in the desktop's language (see Translator).
  QStringList lines;
  if (source.isEmpty()) {
    lines = {
        QStringLiteral("Tunewisp"),
        QString(),
        QCoreApplication::translate("TFRMUSIC", "接口：%1").arg(QStringLiteral(TUNEWISP_SERVICE_DOC_URL)),
        QCoreApplication::translate("TFRMUSIC", "作者：Brackenfold"),
        QString(),
        QCoreApplication::translate("TFRMUSIC", "感谢接口提供者，感谢网易云音乐！"),
        QCoreApplication::translate("TFRMUSIC", "Larkmoor首发！"),
    };
  } else {
    // The service's lines would name a service that does not play.
    lines = {
        QStringLiteral("Tunewisp"),
        QCoreApplication::translate("TFRMUSIC", "版本：%1").arg(QStringLiteral(TUNEWISP_VERSION)),
        QString(),
        QCoreApplication::translate("TFRMUSIC", "来源：%1").arg(source),
    };
    if (offline)
      lines << QCoreApplication::translate("TFRMUSIC", "离线：服务器无法连接，正在播放本机保存的歌曲");
    lines += {
        QCoreApplication::translate("TFRMUSIC", "作者：Brackenfold"),
        QCoreApplication::translate("TFRMUSIC", "许可：%1").arg(QStringLiteral("MIT")),
        QCoreApplication::translate("TFRMUSIC", "项目：%1").arg(QString::fromLatin1(kProjectUrl)),
    };
  }
  return Text::FromQString(lines.join(QStringLiteral("\r\n")));
}

}  // namespace Song

namespace {

// Over the placeholder, on a dark band at its foot: what is missing, then what to do.
void DrawNotice(QImage& surface, const QRect& area, const QString& reason, const QString& hint) {
  QPainter painter(&surface);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QFont font = painter.font();
  font.setPixelSize(std::max(9, area.height() / 11));
  painter.setFont(font);
  const QRect text = area.adjusted(4, area.height() / 2, -4, -3);
  painter.fillRect(text.adjusted(-4, -2, 4, 3), QColor(0, 0, 0, 170));
  painter.setPen(Qt::white);
  painter.drawText(text, Qt::AlignCenter | Qt::TextWordWrap, reason + QLatin1Char('\n') + hint);
}

Tfrmusic::SourceMaker& sourceMaker() {
  static Tfrmusic::SourceMaker maker;
  return maker;
}

StoreMaker& storeMaker() {
  static StoreMaker maker;
  return maker;
}

}  // namespace

void Tfrmusic::SetSourceMaker(SourceMaker maker) { sourceMaker() = std::move(maker); }

void Tfrmusic::SetStoreMaker(StoreMaker maker) { storeMaker() = std::move(maker); }

Tfrmusic::~Tfrmusic() = default;

void Tfrmusic::FormCreate(QObject*) {
  // No taskbar button: a tool window that also tells the window manager to keep it off
  // every taskbar.
  setWindowFlag(Qt::Tool, true);
  Desktop::SetSkipTaskbar(this);
  const SourceMaker& maker = sourceMaker();
  FCycle = std::make_unique<SongCycle>(*wmp1, maker ? maker() : std::make_unique<WebSource>(Song::ServiceEndpoint()),
                                       storeMaker(), this);
  FCycle->SetCoverSize([this] { return img1->PixelSize(); });
  connect(FCycle.get(), &SongCycle::CoverChanged, this, &Tfrmusic::DrawCover);
  connect(FCycle.get(), &SongCycle::SongChanged, this, &Tfrmusic::ShowSong);
  connect(FCycle.get(), &SongCycle::SongStarted, this, &Tfrmusic::ShowHeard);
  connect(FCycle.get(), &SongCycle::NothingToPlay, this, &Tfrmusic::ShowNothing);
  connect(FCycle.get(), &SongCycle::ChoicesChanged, this, &Tfrmusic::ShowChoices);
  connect(FCycle.get(), &SongCycle::PausedChanged, this, &Tfrmusic::ShowPaused);
  for (MenuItem* item : {muLove, muNever, muMore, muPause}) item->setCheckable(true);
  // The web service has no songs to choose close to another.
  muMore->setEnabled(FCycle->FindsCloseSongs());
  connect(FCycle.get(), &SongCycle::FindsCloseSongsChanged, muMore, &QAction::setEnabled);
  connect(FCycle.get(), &SongCycle::CloseRunChanged, muMore, &QAction::setChecked);
  ShowKeys();
  wmp1->setVolume(100);
  NextMusic(nullptr);
}

void Tfrmusic::ShowKeys() {
  // The keys beside the items they stand for. The items live only in the menus, which are
  // never part of the active window, so these never take a key from the window itself.
  R1->setShortcut(QKeySequence(Qt::Key_Right));
  muPrevious->setShortcut(QKeySequence(Qt::Key_Left));
  muPause->setShortcut(QKeySequence(Qt::Key_Space));
  setToolTip(QCoreApplication::translate("TFRMUSIC", "点击：换一首 · 右键：菜单 · 滚轮：音量\n"
                                                     "空格：暂停 · ←/→：上一首/换一首\n"
                                                     "Shift+←/→：后退/前进 10 秒"));
}

void Tfrmusic::NextMusic(QObject*) {
  if (FCycle) FCycle->Next();
}

void Tfrmusic::PreviousMusic(QObject*) {
  if (FCycle) FCycle->Previous();
}

void Tfrmusic::muLoveClick(QObject*) {
  if (FCycle) FCycle->SetLoved(!FCycle->Current().loved);
}

void Tfrmusic::muNeverClick(QObject*) {
  if (FCycle) FCycle->SetBanned(!FCycle->Current().banned);
}

void Tfrmusic::muMoreClick(QObject*) {
  if (FCycle) FCycle->MoreLikeThis();
  // Clicking toggled the item; it shows whether a run lasts.
  muMore->setChecked(FCycle && FCycle->CloseRun());
}

void Tfrmusic::muPauseClick(QObject*) {
  if (FCycle) FCycle->TogglePause();
  // Clicking checked the item already; it shows what the player did.
  muPause->setChecked(FCycle && FCycle->Paused());
}

void Tfrmusic::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const bool back = event->key() == Qt::Key_Left;
      if (event->modifiers() & Qt::ShiftModifier) {
        // Shift moves within the song instead of changing it.
        Application::Reported([this, back] {
          if (FCycle) FCycle->SeekBy(back ? -kSeekStepMs : kSeekStepMs);
        });
      } else if (back) {
        Application::Reported([this] { PreviousMusic(this); });
      } else {
        Application::Reported([this] { NextMusic(this); });
      }
      break;
    }
    case Qt::Key_Space:
      Application::Reported([this] { muPauseClick(this); });
      break;
    default:
      Form::keyPressEvent(event);
  }
}

void Tfrmusic::DrawCover(const Track& track) {
  switch (track.cover) {
    case Track::Cover::Keep:
      break;
    case Track::Cover::Placeholder:
      DrawPlaceholder(img1->Canvas(), img1->rect());
      break;
    case Track::Cover::Picture:
      ::DrawCover(track.coverImage, img1->Canvas(), img1->rect());
      break;
  }
  img1->Repaint();
}

void Tfrmusic::ShowSong(const Track& track) {
  FTrack = track;
  FTrack.coverBytes.clear();
  FTrack.coverImage = QImage();
  FSongName = track.name;
  FArtistName = track.artist;
  FSongUrl = track.media;
  FPicUrl = track.coverUrl;
  lblName->setCaption(SongLine());
  if (WebService()) ShowSongTip();
  emit OnSongChange(this);
}

void Tfrmusic::ShowHeard(const Track& track) {
  FHeardLine = Song::OfflineMarked(track, track.name + "~" + track.artist);
  if (!WebService()) ShowSongTip();
}

bool Tfrmusic::WebService() const { return !FCycle || FCycle->SourceDescription().isEmpty(); }

void Tfrmusic::ShowSongTip() {
  // The web service's tip changes with the title, as it always did; another source's names
  // the song that was heard last, never one whose stream did not open.
  if (WebService()) {
    CnTrayIcon1->setHint(SongLine());
  } else if (!FHeardLine.empty()) {
    CnTrayIcon1->SetWholeHint(Marked(FHeardLine));
  }
}

std::string Tfrmusic::SongLine() const { return Marked(Song::OfflineMarked(FTrack, FSongName + "~" + FArtistName)); }

std::string Tfrmusic::Marked(const std::string& line) const {
  return FCycle && FCycle->Paused() ? std::string(Song::kPauseMark) + " " + line : line;
}

void Tfrmusic::ShowPaused(bool paused) {
  muPause->setChecked(paused);
  // Nothing found: the reason stays.
  if (!FCycle || !FCycle->HasSong()) return;
  ShowSongTip();
  lblName->setCaption(SongLine());
}

void Tfrmusic::ShowNothing(const QString& reason) {
  lblName->setCaption(Text::FromQString(reason));
  emit NothingFound(reason);
  // The program's own words show whole: only a song of the web service has the tip's byte rule.
  // The web service's window stays as it always was: the reason alone.
  if (WebService()) {
    CnTrayIcon1->SetWholeHint(Text::FromQString(reason));
    return;
  }
  // A folder or a server: what is missing, and what to do about it.
  const QString hint = QCoreApplication::translate("TFRMUSIC", "点击重试 · 右键打开设置…");
  CnTrayIcon1->SetWholeHint(Text::FromQString(reason + QLatin1Char('\n') + hint));
  // Before any song of this run the picture would be blank; later the last cover stays.
  if (FCycle->HistoryLength() > 0) return;
  DrawPlaceholder(img1->Canvas(), img1->rect());
  DrawNotice(img1->Canvas(), img1->rect(), reason, hint);
  img1->Repaint();
}

void Tfrmusic::ShowChoices(bool loved, bool banned) {
  FTrack.loved = loved;
  FTrack.banned = banned;
  muLove->setChecked(loved);
  muNever->setChecked(banned);
}

void Tfrmusic::ReplaceSource(std::unique_ptr<SongSource> source) {
  if (FCycle) FCycle->Replace(std::move(source));
}

void Tfrmusic::wmp1MediaError(QObject*, const QString&) {
  if (FCycle) FCycle->MediaError();
}

void Tfrmusic::wmp1Warning(QObject*, int, int, const QString& Description) {
  // One warning dialog at a time: a warning that comes while one is open is not shown.
  // (The player queues warnings, so the song's end and errors go on while it is open.)
  static bool showing = false;
  if (showing) return;
  showing = true;
  const auto done = qScopeGuard([] { showing = false; });
  Dialogs::ShowMessage(Text::FromQString(QStringLiteral("Warning") + Description));
}

void Tfrmusic::FormClose(QObject*, int*) {
  if (FCycle) FCycle->Close();
}

void Tfrmusic::tmr1Timer(QObject*) {
  tmr1->setEnabled(false);
  lblName->setLeft(lblName->Left() - 1);
  if (lblName->Left() + lblName->Width() <= 0) lblName->setLeft(width());
  try {
    // Only a song the player was given ends; while nothing is found the pacing decides.
    if (FCycle && FCycle->HasSong() && !FCycle->ChangeUnderway() && wmp1->playState() == MediaPlayer::Stopped)
      NextMusic(nullptr);
  } catch (...) {
    tmr1->setEnabled(true);
    throw;
  }
  tmr1->setEnabled(true);
}

void Tfrmusic::img1MouseMove(QObject*, Qt::KeyboardModifiers, int, int) {
  Desktop::ReleaseCapture();
  Desktop::SystemMove(this);
}

void Tfrmusic::pm1Popup(QObject*) {
  muShow->setCaption(isVisible() ? "隐藏窗口(&H)" : "显示窗口(&S)");
}

void Tfrmusic::muShowClick(QObject*) {
  if (isVisible()) {
    hide();
  } else {
    Reveal();
  }
}

void Tfrmusic::Reveal() {
  if (!isVisible()) Show();
  raise();
  activateWindow();
  // A click on the picture is a song change, so the keys must work without one.
  setFocus(Qt::ActiveWindowFocusReason);
}

void Tfrmusic::CnTrayIcon1Click(QObject* Sender, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
  NextMusic(Sender);
}

void Tfrmusic::A1Click(QObject*) {
  Dialogs::MessageBox(Song::AboutText(FCycle ? FCycle->SourceDescription() : QString(), FTrack.offline), Text::FromQString(QCoreApplication::translate("TFRMUSIC", "关于")),
                      Dialogs::MB_ICONINFORMATION);
}

void Tfrmusic::muSourcesClick(QObject*) { emit SourcesRequested(); }

void Tfrmusic::muQuitClick(QObject*) { close(); }
