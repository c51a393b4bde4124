#include "untMusic.h"

#include "Application.h"
#include "Desktop.h"
#include "Dialogs.h"
#include "Text.h"

#include <QBuffer>
#include <QColorSpace>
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

std::string LookupAddress() {
  return std::string(TUNEWISP_SERVICE_URL) + "?sort=%E7%83%AD%E6%AD%8C%E6%A6%9C&format=json";
}

std::string AboutText() {
  const char* const lines[] = {
      "Tunewisp",
      "",
      ("接口：" TUNEWISP_SERVICE_DOC_URL),
      "作者：Brackenfold",
      "",
      "感谢接口提供者，感谢网易云音乐！",
      "Larkmoor首发！",
  };
  std::string text;
  for (const char* line : lines) {
    if (!text.empty() || line != lines[0]) text += "\r\n";
    text += line;
  }
  return text;
}

}  // namespace Song

int FindFrom(const std::string& Pattern, const std::string& Text, int Start) {
  if (Pattern.empty() || Start < 1) return 0;
  const std::size_t found = Text.find(Pattern, static_cast<std::size_t>(Start - 1));
  return found == std::string::npos ? 0 : static_cast<int>(found) + 1;
}

std::string ExtractBetween(const std::string& Text, const std::string& StartMarker,
                           const std::string& EndMarker, int Offset) {
  const int p1 = FindFrom(StartMarker, Text, Offset);
  if (p1 == 0) return {};
  // The end marker is sought from the start marker's own position, not behind it.
  const int p2 = FindFrom(EndMarker, Text, p1);
  if (p2 == 0) return {};
  const int count = p2 - p1 - static_cast<int>(StartMarker.size());
  if (count <= 0) return {};
  return Text.substr(static_cast<std::size_t>(p1 - 1) + StartMarker.size(),
                     static_cast<std::size_t>(count));
}

void Tfrmusic::FormCreate(QObject*) {
  // No taskbar button: a tool window that also tells the window manager to keep it off
  // every taskbar.
  setWindowFlag(Qt::Tool, true);
  Desktop::SetSkipTaskbar(this);
  FHttp = new TWinHttp(this);  // owned by the window until FormClose releases it
  wmp1->setVolume(100);
  NextMusic(nullptr);
}

int MediaRetryDelayMs(int ErrorsInARow) {
  if (ErrorsInARow <= 1) return 0;
  constexpr int kLongestMs = 60'000;
  return std::min(kLongestMs, 1000 << std::min(ErrorsInARow - 2, 6));
}

void Tfrmusic::NextMusic(QObject*) {
  // This change supersedes a paced one still waiting.
  if (FMediaRetry != nullptr) FMediaRetry->stop();
  wmp1->stop();
  FetchMusic();
  wmp1->setURL(FSongUrl);
  wmp1->play();
  CnTrayIcon1->setHint(FSongName + "~" + FArtistName);
  lblName->setCaption(FSongName + "~" + FArtistName);
  emit OnSongChange(this);
}

void Tfrmusic::FetchMusic() {
  // No client: its creation failed at start, or the window has closed.
  if (FHttp == nullptr) return;

  const std::string reply = Text::Utf8ToLocal(FHttp->GetString(Song::LookupAddress()));
  if (reply.find(":1,") == std::string::npos) return;

  FSongName = ExtractBetween(reply, "\"name\":\"", "\",\"", 1);
  FArtistName = ExtractBetween(reply, "artistsname\":\"", "\"}", 1);
  FSongUrl = ExtractBetween(reply, "\"url\":\"", "\",\"", 1);
  FPicUrl = ExtractBetween(reply, "\"picurl\":\"", "\",\"", 1);
  FHttp->Request()->CacheControl = "no-cache";
  FHttp->Request()->UserAgent = Song::kUserAgent;

  // The cover: downloaded into memory, decoded there and drawn over the picture's surface.
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  FHttp->Get(FPicUrl + Song::kPictureSuffix, &stream);
  stream.seek(0);
  DrawPicture(stream, img1->Canvas(), img1->rect());
  img1->Repaint();
}

void DrawPicture(QIODevice& Stream, QImage& Surface, const QRect& Area) {
  QImageReader reader(&Stream);
  QImage image = reader.read();
  if (!image.isNull() && image.colorSpace().isValid() && image.colorSpace() != QColorSpace::SRgb) {
    // Colour conversion needs pixels of their own, not a palette.
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono ||
        image.format() == QImage::Format_MonoLSB) {
      image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    image.convertToColorSpace(QColorSpace::SRgb);
  }
  QPainter painter(&Surface);
  if (!image.isNull()) {
    painter.drawImage(QRect(Area.left(), Area.top(), Area.width(), Area.height()), image);
  }
}

void Tfrmusic::wmp1MediaError(QObject*, const QString&) {
  // A song that cannot be played is replaced at once. When the network is gone, though,
  // the lookup fails too and hands the same address back, which fails again: repeated
  // errors wait 1 s, 2 s, 4 s... up to a minute, until a song plays again. Every other
  // trigger of a song change still acts at once.
  if (FMediaRetry == nullptr) {
    FMediaRetry = new QTimer(this);
    FMediaRetry->setObjectName(QStringLiteral("FMediaRetry"));
    FMediaRetry->setSingleShot(true);
    connect(FMediaRetry, &QTimer::timeout, this, [this] {
      // Runs from the event loop: a failure is reported like one in any event handler.
      try {
        NextMusic(nullptr);
      } catch (const std::exception& error) {
        Application::HandleException(error);
      } catch (...) {
        Application::HandleUnknownException();
      }
    });
    connect(wmp1, &MediaPlayer::OnPlayStateChange, this, [this](QObject*, int NewState) {
      if (NewState == MediaPlayer::Playing) FMediaErrors = 0;
    });
  }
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
  delete std::exchange(FHttp, nullptr);
}

void Tfrmusic::tmr1Timer(QObject*) {
  tmr1->setEnabled(false);
  lblName->setLeft(lblName->Left() - 1);
  if (lblName->Left() + lblName->Width() <= 0) lblName->setLeft(width());
  try {
    if (wmp1->playState() == MediaPlayer::Stopped) NextMusic(nullptr);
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

void Tfrmusic::CnTrayIcon1Click(QObject* Sender, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
  NextMusic(Sender);
}

void Tfrmusic::A1Click(QObject*) {
  Dialogs::MessageBox(Song::AboutText(), "关于", Dialogs::MB_ICONINFORMATION);
}

void Tfrmusic::muQuitClick(QObject*) { close(); }
