#include "SongNotifier.h"

#include "DesktopLog.h"
#include "SongCycle.h"
#include "Text.h"

#include <utility>

namespace {

bool SameSong(const Track& a, const Track& b) { return a.source == b.source && a.id == b.id && a.media == b.media; }

// What a desktop without a notification server answers.
bool NoServer(const QString& errorName) {
  return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
         errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

}  // namespace

SongNotifier::SongNotifier(SongCycle& cycle, std::function<bool()> windowShown, When when, QObject* parent)
    : QObject(parent), windowShown_(std::move(windowShown)), when_(when) {
  connect(&cycle, &SongCycle::CoverChanged, this, &SongNotifier::OnCover);
  connect(&cycle, &SongCycle::SongStarted, this, &SongNotifier::OnSong);
  if (cycle.Heard()) last_ = cycle.Current();
}

void SongNotifier::Attach(NotificationServer& server) {
  server_ = &server;
  AskCapabilities();
  if (waiting_ && !sending_) Send(*std::exchange(waiting_, std::nullopt));
}

void SongNotifier::OnCover(const Track& track) {
  switch (track.cover) {
    case Track::Cover::Keep:
      break;
    case Track::Cover::Placeholder:
      cover_ = QImage();
      break;
    case Track::Cover::Picture:
      cover_ = track.coverImage;  // null when it could not be decoded: the program's icon
      break;
  }
}

void SongNotifier::OnSong(const Track& track) {
  const bool again = track.cover == Track::Cover::Keep && last_ && SameSong(*last_, track);
  last_ = track;
  if (again || when_ == When::Never) return;
  if (when_ == When::Hidden && windowShown_ && windowShown_()) return;
  NotificationServer::Notice notice;
  notice.summary = Text::ToQString(track.name);
  notice.body = Text::ToQString(track.artist);  // escaped as it goes out, once the server is known
  notice.image = cover_;
  Send(notice);
}

void SongNotifier::Send(const NotificationServer::Notice& notice) {
  // Sent with the id the answer brings, so that it replaces the notice under way; and not
  // before the server has said whether it reads markup, or an '&' in the body would be
  // taken for an entity or shown escaped.
  if (sending_ || !server_ || (asking_ && !markup_)) {
    waiting_ = notice;
    return;
  }
  sending_ = true;
  NotificationServer::Notice out = notice;
  // A server that never said (its answer came too late, or not at all) may read markup: an
  // artist's "<a href=…>" or "<img src=…>" must not reach it as such.
  if (markup_.value_or(true)) out.body = out.body.toHtmlEscaped();
  server_->Notify(out, id_, [self = QPointer<SongNotifier>(this)](const NotificationServer::Answer& answer) {
    if (self) self->Shown(answer);
  });
}

void SongNotifier::Shown(const NotificationServer::Answer& answer) {
  sending_ = false;
  if (answer.id) {
    id_ = *answer.id;
    if (!markup_) AskCapabilities();  // the server came after the program
  } else {
    Failed(QStringLiteral("show the song"), answer);
  }
  if (waiting_) Send(*std::exchange(waiting_, std::nullopt));
}

void SongNotifier::AskCapabilities() {
  if (asking_ || !server_) return;
  asking_ = true;
  server_->Capabilities([self = QPointer<SongNotifier>(this)](const std::optional<QStringList>& capabilities,
                                                             const NotificationServer::Answer& failure) {
    if (!self) return;
    self->asking_ = false;
    if (capabilities) {
      self->markup_ = capabilities->contains(QStringLiteral("body-markup"));
    } else {
      self->Failed(QStringLiteral("ask the notification server what it shows"), failure);
    }
    if (self->waiting_ && !self->sending_) self->Send(*std::exchange(self->waiting_, std::nullopt));
  });
}

void SongNotifier::Failed(const QString& what, const NotificationServer::Answer& answer) {
  const bool none = NoServer(answer.errorName);
  // No server is the usual state of a bare window manager: one line, and none again.
  const QString kind = none ? QStringLiteral("no server") : answer.errorName;
  if (logged_.contains(kind)) return;
  logged_.insert(kind);
  if (none) {
    qCDebug(lcDesktop).noquote()
        << QStringLiteral("No desktop notifications: no notification server answers on the session bus (%1)")
               .arg(answer.errorName);
  } else {
    qCWarning(lcDesktop).noquote() << QStringLiteral("Cannot %1 as a desktop notification: %2 (%3)")
                                          .arg(what, answer.errorMessage, answer.errorName);
  }
}
