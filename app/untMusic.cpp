#include "untMusic.h"

#include "Application.h"
#include "Desktop.h"
#include "Dialogs.h"
#include "Redact.h"
#include "SongFinder.h"
#include "SourceLog.h"
#include "Text.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <QScopeGuard>
#include <QTimer>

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

std::string AboutText() {
  // Line by line in the desktop's language (see Translator).
  const QStringList lines = {
      QStringLiteral("Tunewisp"),
      QString(),
      QCoreApplication::translate("TFRMUSIC", "接口：%1").arg(QStringLiteral(TUNEWISP_SERVICE_DOC_URL)),
      QCoreApplication::translate("TFRMUSIC", "作者：Brackenfold"),
      QString(),
      QCoreApplication::translate("TFRMUSIC", "感谢接口提供者，感谢网易云音乐！"),
      QCoreApplication::translate("TFRMUSIC", "Larkmoor首发！"),
  };
  return Text::FromQString(lines.join(QStringLiteral("\r\n")));
}

}  // namespace Song

namespace {

Tfrmusic::SourceMaker& sourceMaker() {
  static Tfrmusic::SourceMaker maker;
  return maker;
}

// Runs an event handler's work from the event loop: a failure is reported like one that
// escapes any event handler.
template <typename Work>
void Reported(Work&& work) {
  try {
    work();
  } catch (const std::exception& error) {
    Application::HandleException(error);
  } catch (...) {
    Application::HandleUnknownException();
  }
}

}  // namespace

void Tfrmusic::SetSourceMaker(SourceMaker maker) { sourceMaker() = std::move(maker); }

Tfrmusic::~Tfrmusic() = default;

void Tfrmusic::FormCreate(QObject*) {
  // No taskbar button: a tool window that also tells the window manager to keep it off
  // every taskbar.
  setWindowFlag(Qt::Tool, true);
  Desktop::SetSkipTaskbar(this);
  const SourceMaker& maker = sourceMaker();
  FFinder = std::make_unique<SongFinder>(maker ? maker() : std::make_unique<WebSource>(Song::ServiceEndpoint()));
  connect(FFinder.get(), &SongFinder::Found, this, [this](const NextTrack& next) { SongFound(next); });
  FMediaRetry = new QTimer(this);
  FMediaRetry->setObjectName(QStringLiteral("FMediaRetry"));
  FMediaRetry->setSingleShot(true);
  connect(FMediaRetry, &QTimer::timeout, this, [this] { Reported([this] { NextMusic(nullptr); }); });
  connect(wmp1, &MediaPlayer::OnPlayStateChange, this, [this](QObject*, int NewState) { PlayStateChanged(NewState); });
  wmp1->setVolume(100);
  NextMusic(nullptr);
}

int MediaRetryDelayMs(int ErrorsInARow) {
  if (ErrorsInARow <= 1) return 0;
  constexpr int kLongestMs = 60'000;
  return std::min(kLongestMs, 1000 << std::min(ErrorsInARow - 2, 6));
}

void Tfrmusic::NextMusic(QObject*) {
  // One change at a time: clicks, ticks and media errors that come meanwhile join it.
  if (FChanging || !FFinder) return;
  // This change supersedes a paced one still waiting.
  FMediaRetry->stop();
  FinishTrack(FLoaded && wmp1->playState() == MediaPlayer::Stopped);
  wmp1->stop();
  FChanging = true;
  FFinder->Request();
}

void Tfrmusic::SongFound(const NextTrack& next) {
  FChanging = false;
  if (!FFinder) return;  // closed meanwhile
  Reported([&] {
    if (!next.found) {
      NothingToPlay(next.reason);
      return;
    }
    FNothingFound = 0;
    FMediaRetry->stop();  // the song handed over now supersedes a change still waiting
    const Track& track = next.track;
    switch (track.cover) {
      case Track::Cover::Keep:
        break;
      case Track::Cover::Placeholder:
        DrawPlaceholder(img1->Canvas(), img1->rect());
        break;
      case Track::Cover::Picture:
        DrawPicture(track.coverBytes, img1->Canvas(), img1->rect());
        break;
    }
    img1->Repaint();
    FTrack = track;
    FTrack.coverBytes.clear();
    FSongName = track.name;
    FArtistName = track.artist;
    FSongUrl = track.media;
    FPicUrl = track.coverUrl;
    FLoaded = true;
    FTrackStarted = false;
    FPlayedMs = 0;
    FPlaying.invalidate();
    qCDebug(lcSource).noquote() << "song change:" << Text::ToQString(FSongName + "~" + FArtistName);
    if (track.local) {
      wmp1->setLocalFile(track.media);
    } else {
      wmp1->setURL(track.media);
    }
    wmp1->play();
    CnTrayIcon1->setHint(FSongName + "~" + FArtistName);
    lblName->setCaption(FSongName + "~" + FArtistName);
    emit OnSongChange(this);
  });
}

void Tfrmusic::NothingToPlay(const QString& reason) {
  FLoaded = false;
  const QString text = reason.isEmpty() ? QCoreApplication::translate("SongSource", "No songs") : reason;
  CnTrayIcon1->setHint(Text::FromQString(text));
  lblName->setCaption(Text::FromQString(text));
  // A program started before the network or the music's mount is up finds its songs by
  // itself later: 1 s, 2 s, 4 s... up to a minute; a click still asks at once.
  FNothingFound = std::min(FNothingFound + 1, 1000);
  const int delay = MediaRetryDelayMs(FNothingFound + 1);
  qCWarning(lcSource).noquote() << "nothing to play:" << Redacted(text) << "- trying again in" << delay / 1000 << "s";
  FMediaRetry->start(delay);
  emit NothingFound(text);
}

void Tfrmusic::PlayStateChanged(int NewState) {
  if (NewState == MediaPlayer::Playing) {
    FMediaErrors = 0;
    if (!FPlaying.isValid()) FPlaying.start();
    if (FLoaded && !FTrackStarted && FFinder) {
      FTrackStarted = true;
      FFinder->Started(FTrack);
    }
  } else if (FPlaying.isValid()) {
    FPlayedMs += FPlaying.elapsed();
    FPlaying.invalidate();
  }
}

void Tfrmusic::FinishTrack(bool reachedEnd) {
  if (!FTrackStarted) return;
  FTrackStarted = false;
  const qint64 played = FPlayedMs + (FPlaying.isValid() ? FPlaying.elapsed() : 0);
  FPlayedMs = 0;
  FPlaying.invalidate();
  FFinder->Finished(FTrack, played, wmp1->duration(), reachedEnd);
}

void Tfrmusic::ReplaceSource(std::unique_ptr<SongSource> source) {
  if (!FFinder) return;
  FFinder->Replace(std::move(source));
  FNothingFound = 0;
  FMediaErrors = 0;
  NextMusic(nullptr);
}

void Tfrmusic::wmp1MediaError(QObject*, const QString&) {
  // A song that cannot be played is replaced at once. When the network is gone, though,
  // the lookup fails too and hands the same address back, which fails again: repeated
  // errors wait 1 s, 2 s, 4 s... up to a minute, until a song plays again. Every other
  // trigger of a song change still acts at once.
  FMediaErrors = std::min(FMediaErrors + 1, 1000);
  const int delay = MediaRetryDelayMs(FMediaErrors);
  if (delay == 0) {
    NextMusic(nullptr);
    return;
  }
  FMediaRetry->start(delay);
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
  // The source stops what it is doing; a change still queued reaches nothing.
  FMediaRetry->stop();
  FFinder.reset();
  FChanging = false;
}

void Tfrmusic::tmr1Timer(QObject*) {
  tmr1->setEnabled(false);
  lblName->setLeft(lblName->Left() - 1);
  if (lblName->Left() + lblName->Width() <= 0) lblName->setLeft(width());
  try {
    // Only a song the player was given ends; while nothing is found the pacing decides.
    if (FLoaded && !FChanging && wmp1->playState() == MediaPlayer::Stopped) NextMusic(nullptr);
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
    Show();
    raise();
    activateWindow();
  }
}

void Tfrmusic::Reveal() {
  if (!isVisible()) Show();
  raise();
  activateWindow();
}

void Tfrmusic::CnTrayIcon1Click(QObject* Sender, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
  NextMusic(Sender);
}

void Tfrmusic::A1Click(QObject*) {
  Dialogs::MessageBox(Song::AboutText(), Text::FromQString(QCoreApplication::translate("TFRMUSIC", "关于")),
                      Dialogs::MB_ICONINFORMATION);
}

void Tfrmusic::muSourcesClick(QObject*) { emit SourcesRequested(); }

void Tfrmusic::muQuitClick(QObject*) { close(); }
