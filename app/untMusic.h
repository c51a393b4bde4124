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
#include "LookupText.h"
#include "SongFinder.h"
#include "SongSource.h"
#include "Track.h"
#include "WebSource.h"

#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <string>

class QTimer;


// The player window: the cover picture with the scrolling title, the hidden media player,
// the marquee timer, the menu and the tray icon, all built from the stored layout
// ":/TFRMUSIC". Its behaviour lives in the handlers the layout binds by name.
//
// The window orders song changes; where songs come from is its song source, which runs on
// a worker thread (SongFinder), so the window never waits on the network or the disk.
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
  Q_PROPERTY(MenuItem* muSources MEMBER muSources)
  Q_PROPERTY(TrayIcon* CnTrayIcon1 MEMBER CnTrayIcon1)

 public:
  using Form::Form;
  ~Tfrmusic() override;

  // How windows made from now on get their song source (main, tests). Without one, the
  // web lookup service built into the program.
  using SourceMaker = std::function<std::unique_ptr<SongSource>()>;
  static void SetSourceMaker(SourceMaker maker);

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
  MenuItem* muSources = nullptr;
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
  bool ChangeUnderway() const { return FChanging; }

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

 private:
  // The source's answer to a song change: draw, play, show.
  void SongFound(const NextTrack& next);
  // The source has no song: the title says why, and a later change is paced.
  void NothingToPlay(const QString& reason);
  void PlayStateChanged(int NewState);
  // Tells the source that the current song is over, if it ever played.
  void FinishTrack(bool reachedEnd);

  std::string FSongName;
  std::string FArtistName;
  std::string FSongUrl;
  std::string FPicUrl;
  Track FTrack;
  std::unique_ptr<SongFinder> FFinder;

  bool FChanging = false;   // a change waits for its song
  bool FLoaded = false;     // the player holds the song of the last change
  bool FTrackStarted = false;  // ...and it reached Playing
  qint64 FPlayedMs = 0;     // how long it played before its current stretch
  QElapsedTimer FPlaying;   // its current stretch of Playing

  // Media errors in a row since a song last played, and lookups in a row that found nothing
  // to play; the single-shot timer of the song change that either waits for. Any song
  // change started meanwhile stops it.
  int FMediaErrors = 0;
  int FNothingFound = 0;
  QTimer* FMediaRetry = nullptr;
};

// How long the song change after the given count of media errors in a row waits, in
// milliseconds: none after the first, then 1 s, doubling up to a minute.
int MediaRetryDelayMs(int ErrorsInARow);

// What the program sends and shows, built in.
namespace Song {
// The built-in random-song endpoint with its fixed query.
std::string LookupAddress();
// The About box's text: seven lines joined by CR LF, in the desktop's language.
std::string AboutText();
// The built-in service's endpoint, without the query.
std::string ServiceEndpoint();
inline constexpr const char* kUserAgent = WebSource::kUserAgent;
inline constexpr const char* kPictureSuffix = WebSource::kPictureSuffix;
}  // namespace Song
