#pragma once

#include "NotificationServer.h"
#include "NotifySetting.h"
#include "Track.h"

#include <QImage>
#include <QPointer>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class SongCycle;

// Song changes as desktop notifications: the title as the summary, the artist as the body,
// the cover as the picture. A view of the song cycle, like the window: it shows what the
// cycle announces and nothing else, and a song only once it is heard (SongStarted). Each song's notice replaces the one before (the id the
// server gave it), so they never pile up; while the server has not answered one, the next
// song waits and goes out with that answer's id.
//
// Not for a paused song resumed (no song change), nor for the same song again after a
// failed lookup. The server is attached once the bus is reached, after the first song may
// have come: the last notice until then waits for it, and for the server's answer to what
// it shows (whether the body is read as markup); a server that does not say is taken for
// one that reads it, and gets the body escaped. With no server nothing shows; the first
// failure of each kind is logged.
class SongNotifier : public QObject {
  Q_OBJECT
 public:
  using When = NotifySetting::When;

  // `windowShown` tells whether the player's window is on screen now.
  SongNotifier(SongCycle& cycle, std::function<bool()> windowShown, When when, QObject* parent = nullptr);

  // Where notices go from now on; it must outlive this object.
  void Attach(NotificationServer& server);

  void SetWhen(When when) { when_ = when; }
  When GetWhen() const { return when_; }

 private:
  void OnCover(const Track& track);
  void OnSong(const Track& track);
  void Send(const NotificationServer::Notice& notice);
  void Shown(const NotificationServer::Answer& answer);
  void AskCapabilities();
  void Failed(const QString& what, const NotificationServer::Answer& answer);

  NotificationServer* server_ = nullptr;
  std::function<bool()> windowShown_;
  When when_;

  QImage cover_;                 // the picture of the song change under way, or of the last
  std::optional<Track> last_;    // the last song announced
  uint id_ = 0;                  // the server's id of the notice on screen
  bool sending_ = false;         // a Notify call waits for its answer
  std::optional<NotificationServer::Notice> waiting_;  // the next notice, until it does
  std::optional<bool> markup_;   // whether the server reads markup in the body
  bool asking_ = false;          // a GetCapabilities call waits for its answer
  QSet<QString> logged_;         // the kinds of failure logged so far
};
