#pragma once

#include "Form.h"
#include "Label.h"
#include "MediaPlayer.h"
#include "MenuItem.h"
#include "Picture.h"
#include "PopupMenu.h"
#include "Timer.h"
#include "TrayIcon.h"
#include "utWinHttp.h"

#include <string>

class QTimer;

// The player window: the cover picture with the scrolling title, the hidden media player,
// the marquee timer, the menu and the tray icon, all built from the stored layout
// ":/TFRMUSIC". Its behaviour lives in the handlers the layout binds by name.
class Tfrmusic : public Form {
  Q_OBJECT
  // Components, created and owned by the form from its layout.
  Q_PROPERTY(MediaPlayer* wmp1 MEMBER wmp1)
  Q_PROPERTY(Picture* img1 MEMBER img1)
  Q_PROPERTY(Label* lblName MEMBER lblName)
  Q_PROPERTY(Timer* tmr1 MEMBER tmr1)
  Q_PROPERTY(PopupMenu* pm1 MEMBER pm1)
  Q_PROPERTY(MenuItem* muQuit MEMBER muQuit)
  Q_PROPERTY(MenuItem* muShow MEMBER muShow)
  Q_PROPERTY(MenuItem* R1 MEMBER R1)
  Q_PROPERTY(MenuItem* N1 MEMBER N1)
  Q_PROPERTY(MenuItem* A1 MEMBER A1)
  Q_PROPERTY(TrayIcon* CnTrayIcon1 MEMBER CnTrayIcon1)

 public:
  using Form::Form;

  MediaPlayer* wmp1 = nullptr;
  Picture* img1 = nullptr;
  Label* lblName = nullptr;
  Timer* tmr1 = nullptr;
  PopupMenu* pm1 = nullptr;
  MenuItem* muQuit = nullptr;
  MenuItem* muShow = nullptr;
  MenuItem* R1 = nullptr;
  MenuItem* N1 = nullptr;
  MenuItem* A1 = nullptr;
  TrayIcon* CnTrayIcon1 = nullptr;

 public slots:
  void tmr1Timer(QObject* Sender);
  void img1MouseMove(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y);
  void NextMusic(QObject* Sender = nullptr);
  void muQuitClick(QObject* Sender);
  void muShowClick(QObject* Sender);
  void FormCreate(QObject* Sender);
  void wmp1MediaError(QObject* ASender, const QString& pMediaObject);
  void wmp1Warning(QObject* ASender, int WarningType, int Param, const QString& Description);
  void pm1Popup(QObject* Sender);
  void A1Click(QObject* Sender);
  void CnTrayIcon1Click(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                        int X, int Y);
  void FormClose(QObject* Sender, int* Action);
  // Shows the window if it is hidden and brings it to the front (a later start of the
  // program, the desktop's media controls).
  void Reveal();

 public:
  // The current song as the window shows it (UTF-8); the picture address without its
  // size suffix.
  const std::string& SongName() const { return FSongName; }
  const std::string& ArtistName() const { return FArtistName; }
  const std::string& PicUrl() const { return FPicUrl; }

 signals:
  // Raised at the end of every NextMusic, once the song fields and the player hold the
  // song that now plays (the same song again after a failed lookup).
  void OnSongChange(QObject* Sender);

 private:
  // Looks up a random song and, when the service reports success, fills the song fields and
  // draws the song's cover. A failed lookup changes nothing.
  void FetchMusic();

  std::string FSongName;
  std::string FArtistName;
  std::string FSongUrl;
  std::string FPicUrl;
  TWinHttp* FHttp = nullptr;

  // Media errors in a row since a song last played, and the single-shot timer of the song
  // change that a repeated error waits for (see wmp1MediaError). The timer is made at the
  // first media error; any song change started meanwhile stops it.
  int FMediaErrors = 0;
  QTimer* FMediaRetry = nullptr;
};

// How long the song change after the given count of media errors in a row waits, in
// milliseconds: none after the first, then 1 s, doubling up to a minute.
int MediaRetryDelayMs(int ErrorsInARow);

// The 1-based position of the first occurrence of Pattern in Text at or after Start, or 0.
int FindFrom(const std::string& Pattern, const std::string& Text, int Start);

// The text between the first StartMarker found from Offset (1-based) and the first
// EndMarker found from the start marker's own position; empty when either is missing or
// nothing lies between them.
std::string ExtractBetween(const std::string& Text, const std::string& StartMarker,
                           const std::string& EndMarker, int Offset);

// Decodes a picture from Stream (from its current position), applies the colour profile it
// carries, and draws it scaled to fill Area of Surface, over what is there. A picture that
// does not decode draws nothing.
void DrawPicture(QIODevice& Stream, QImage& Surface, const QRect& Area);

// What the program sends and shows, built in.
namespace Song {
// The random-song endpoint with its fixed query.
std::string LookupAddress();
// The About box's text: seven lines joined by CR LF, in the desktop's language.
std::string AboutText();
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/86.0.4240.198 Safari/537.36";
inline constexpr const char* kPictureSuffix = "?param=120y120";
}  // namespace Song
