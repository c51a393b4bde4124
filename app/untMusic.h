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

 private:
  // Looks up a random song and, when the service reports success, fills the song fields and
  // draws the song's cover. A failed lookup changes nothing.
  void FetchMusic();

  std::string FSongName;
  std::string FArtistName;
  std::string FSongUrl;
  std::string FPicUrl;
  TWinHttp* FHttp = nullptr;
};

// The 1-based position of the first occurrence of Pattern in Text at or after Start, or 0.
int FindFrom(const std::string& Pattern, const std::string& Text, int Start);

// The text between the first StartMarker found from Offset (1-based) and the first
// EndMarker found from the start marker's own position; empty when either is missing or
// nothing lies between them.
std::string ExtractBetween(const std::string& Text, const std::string& StartMarker,
                           const std::string& EndMarker, int Offset);

// What the program sends and shows, built in.
namespace Song {
// The random-song endpoint with its fixed query.
std::string LookupAddress();
// The About box's text: seven lines joined by CR LF.
std::string AboutText();
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/86.0.4240.198 Safari/537.36";
inline constexpr const char* kPictureSuffix = "?param=120y120";
}  // namespace Song
