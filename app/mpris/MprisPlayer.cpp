/*
 * Passes D-Bus property reads and calls straight to the bridge and keeps no playback state here,
 * so each answer is the bridge's at that moment.
 */
#include "MprisPlayer.h"

#include "MprisBridge.h"

MprisPlayer::MprisPlayer(MprisBridge* bridge) : QDBusAbstractAdaptor(bridge), bridge_(bridge) {
  // Signal to signal: the bridge's Seeked is emitted again as the adaptor's own, which Qt relays
  // to the bus.
  connect(bridge, &MprisBridge::Seeked, this, &MprisPlayer::Seeked);
}

QString MprisPlayer::PlaybackStatus() const { return bridge_->PlaybackStatus(); }

QVariantMap MprisPlayer::Metadata() const { return bridge_->Metadata(); }

double MprisPlayer::Volume() const { return bridge_->Volume(); }

void MprisPlayer::SetVolume(double volume) { bridge_->SetVolume(volume); }

void MprisPlayer::Next() { bridge_->Next(); }

void MprisPlayer::Previous() { bridge_->Previous(); }

bool MprisPlayer::CanGoPrevious() const { return bridge_->CanGoPrevious(); }

void MprisPlayer::Pause() { bridge_->Pause(); }

void MprisPlayer::PlayPause() { bridge_->PlayPause(); }

void MprisPlayer::Stop() { bridge_->Stop(); }

void MprisPlayer::Play() { bridge_->Play(); }

qlonglong MprisPlayer::Position() const { return bridge_->Position(); }

bool MprisPlayer::CanSeek() const { return bridge_->CanSeek(); }

void MprisPlayer::Seek(qlonglong Offset) { bridge_->Seek(Offset); }

// Seek takes an offset, this a position with its track; the object path goes on as plain text.
void MprisPlayer::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
  bridge_->SetPosition(TrackId.path(), Position);
}
