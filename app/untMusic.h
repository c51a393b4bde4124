#pragma once

#include "Form.h"
#include "Label.h"
#include "MediaPlayer.h"
#include "MenuItem.h"
#include "Picture.h"
#include "PopupMenu.h"
#include "Timer.h"
#include "TrayIcon.h"
#include "CoverImage.h"
#include "ListenerStore.h"
#include "LookupText.h"
#include "SongCycle.h"
#include "SongSource.h"
#include "Track.h"
#include "WebSource.h"

#include <functional>
#include <memory>
#include <string>


// The player window: the cover picture with the scrolling title, the hidden media player,
// the marquee timer, the menu and the tray icon, all built from the stored layout
// ":/TFRMUSIC". Its behaviour lives in the handlers the layout binds by name.
//
// The window is a view of the song cycle (SongCycle): its handlers pass the listener's
// commands on, and it draws and shows what the cycle announces.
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
  Q_PROPERTY(MenuItem* muPrevious MEMBER muPrevious)
  Q_PROPERTY(MenuItem* muLove MEMBER muLove)
  Q_PROPERTY(MenuItem* muNever MEMBER muNever)
  Q_PROPERTY(MenuItem* muMore MEMBER muMore)
  Q_PROPERTY(MenuItem* muPause MEMBER muPause)
  Q_PROPERTY(MenuItem* N1 MEMBER N1)
  Q_PROPERTY(MenuItem* A1 MEMBER A1)
  Q_PROPERTY(MenuItem* muSources MEMBER muSources)
  Q_PROPERTY(TrayIcon* CnTrayIcon1 MEMBER CnTrayIcon1)

 public:
  using Form::Form;
  ~Tfrmusic() override;

  // How windows made from now on get their song source (main, tests). Without one, the
  // web lookup service built into the program.
  using SourceMaker = std::function<std::unique_ptr<SongSource>()>;
  static void SetSourceMaker(SourceMaker maker);
  // How windows made from now on get the listener's store (made on the song finder's
  // worker). Without one, a store in memory.
  static void SetStoreMaker(StoreMaker maker);

  MediaPlayer* wmp1 = nullptr;
  Picture* img1 = nullptr;
  Label* lblName = nullptr;
  Timer* tmr1 = nullptr;
  PopupMenu* pm1 = nullptr;
  MenuItem* muQuit = nullptr;
  MenuItem* muShow = nullptr;
  MenuItem* R1 = nullptr;
  MenuItem* muPrevious = nullptr;
  MenuItem* muLove = nullptr;
  MenuItem* muNever = nullptr;
  MenuItem* muMore = nullptr;
  MenuItem* muPause = nullptr;
  MenuItem* N1 = nullptr;
  MenuItem* A1 = nullptr;
  MenuItem* muSources = nullptr;
  TrayIcon* CnTrayIcon1 = nullptr;

 public slots:
  void tmr1Timer(QObject* Sender);
  void img1MouseMove(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y);
  void NextMusic(QObject* Sender = nullptr);
  void PreviousMusic(QObject* Sender = nullptr);
  void muLoveClick(QObject* Sender);
  void muNeverClick(QObject* Sender);
  // More songs like the one that plays, for a while.
  void muMoreClick(QObject* Sender);
  // Pauses the song, or resumes it.
  void muPauseClick(QObject* Sender);
  void muQuitClick(QObject* Sender);
  void muShowClick(QObject* Sender);
  void FormCreate(QObject* Sender);
  void wmp1MediaError(QObject* ASender, const QString& pMediaObject);
  void wmp1Warning(QObject* ASender, int WarningType, int Param, const QString& Description);
  void pm1Popup(QObject* Sender);
  void A1Click(QObject* Sender);
  void muSourcesClick(QObject* Sender);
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
  // The song the player was last given, as its source described it.
  const Track& CurrentTrack() const { return FTrack; }
  // A song change has been ordered and its song is not found yet.
  bool ChangeUnderway() const { return FCycle && FCycle->ChangeUnderway(); }
  // The song cycle the window shows; made at the window's creation (none before).
  SongCycle* Cycle() const { return FCycle.get(); }

  // Switches to another song source, e.g. one named later on the command line, and changes
  // to one of its songs.
  void ReplaceSource(std::unique_ptr<SongSource> source);

 signals:
  // Raised at the end of every song change, once the song fields and the player hold the
  // song that now plays (the same song again after a failed lookup).
  void OnSongChange(QObject* Sender);
  // The menu asks for the window where the listener chooses where songs come from.
  void SourcesRequested();
  // A song change found nothing to play; `reason` is what the title shows.
  void NothingFound(const QString& reason);

 protected:
  // Left: the previous song; Right: the next one; Space: pause or resume; Shift+Left and
  // Shift+Right: back and forward within the song by kSeekStepMs.
  void keyPressEvent(QKeyEvent* event) override;

 public:
  static constexpr qint64 kSeekStepMs = 10'000;

 private:
  // The keys, on the menu's items and in the window's tooltip.
  void ShowKeys();
  // What the cycle announces: the cover to draw, the song that now plays, why nothing does.
  void DrawCover(const Track& track);
  void ShowSong(const Track& track);
  void ShowNothing(const QString& reason);
  void ShowChoices(bool loved, bool banned);
  void ShowPaused(bool paused);
  // The song that is heard now: the tray of a source other than the web service names it.
  void ShowHeard(const Track& track);
  // The song in the tray's tip (nothing found: the reason shows instead).
  void ShowSongTip();
  // The built-in web service plays (no other source was chosen).
  bool WebService() const;
  // The song's line for the marquee and the tray: "name~artist", marked while paused.
  std::string SongLine() const;
  std::string Marked(const std::string& line) const;

  std::string FSongName;
  std::string FArtistName;
  std::string FSongUrl;
  std::string FPicUrl;
  std::string FHeardLine;  // "name~artist" of the song heard last
  Track FTrack;
  std::unique_ptr<SongCycle> FCycle;
};

// What the program sends and shows, built in.
namespace Song {
// The built-in random-song endpoint with its fixed query.
std::string LookupAddress();
// The About box's text, lines joined by CR LF, in the desktop's language: for the built-in
// web service (an empty `source`) its seven lines; for another source, the program's
// version and `source`, the source's description.
// While the song plays from the offline cache, a line says so after the source's.
std::string AboutText(const QString& source = QString(), bool offline = false);
// The song's line with the offline mark before it when it plays from the offline cache.
std::string OfflineMarked(const Track& track, const std::string& line);
// The built-in service's endpoint, without the query.
std::string ServiceEndpoint();
inline constexpr const char* kUserAgent = WebSource::kUserAgent;
// Before the song's line while it is paused: a double bar (U+2016) that the fonts the
// package installs all have; the media symbol U+23F8 is in none of them and showed as a box.
inline constexpr const char* kPauseMark = "\u2016";
// Before the line of a song played from the offline cache while its server cannot be reached.
inline constexpr const char* kOfflineMark = "\u2301";
inline constexpr const char* kPictureSuffix = WebSource::kPictureSuffix;
}  // namespace Song
