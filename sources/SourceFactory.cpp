/*
 * Makes a source through its kind's row; where a password is needed, it returns a pending source
 * and has the password store deliver to it.
 */
#include "SourceFactory.h"

#include "PasswordStore.h"
#include "PendingSource.h"
#include "SourceKinds.h"

std::unique_ptr<SongSource> CreateSource(const SourceSpec& spec, const QString& password,
                                         bool allowPlainPassword) {
  return SourceKindOf(spec.kind).make(spec, SourceMaking{password, allowPlainPassword});
}

std::unique_ptr<SongSource> CreateSource(const SourceSpec& spec, PasswordStore& passwords, bool allowPlainPassword) {
  if (!SourceKindOf(spec.kind).takesPassword) return CreateSource(spec, QString());
  // Made without a password, only to be asked for its identity, description and abilities, which
  // the pending source is constructed with; dropped on return.
  const std::unique_ptr<SongSource> unsigned_ = CreateSource(spec, QString());
  if (!unsigned_) return nullptr;
  auto pending = std::make_unique<PendingSource>(
      [spec, allowPlainPassword](const QString& password) { return CreateSource(spec, password, allowPlainPassword); },
      unsigned_->Identity(), unsigned_->Describe(), unsigned_->KeepsLoves(),
      unsigned_->MayAskAhead(), unsigned_->FindsCloseSongs());
  passwords.Find(spec, pending->Deliverer());
  return pending;
}
