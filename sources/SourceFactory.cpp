#include "SourceFactory.h"

#include "FolderSource.h"
#include "PasswordStore.h"
#include "PendingSource.h"
#include "SubsonicSource.h"
#include "TokenServers.h"
#include "WebSource.h"

std::unique_ptr<SongSource> CreateSource(const SourceSpec& spec, const QString& password,
                                         bool allowPlainPassword) {
  switch (spec.kind) {
    case SourceSpec::Kind::Web:
      return std::make_unique<WebSource>(spec.address.toString(QUrl::FullyEncoded).toStdString());
    case SourceSpec::Kind::Folder:
      return std::make_unique<FolderSource>(spec.path);
    case SourceSpec::Kind::Subsonic:
      return std::make_unique<SubsonicSource>(
          spec.address, spec.user, password,
          SubsonicSource::Options{allowPlainPassword, TokenServers::DefaultPath()});
  }
  return nullptr;
}

std::unique_ptr<SongSource> CreateSource(const SourceSpec& spec, PasswordStore& passwords, bool allowPlainPassword) {
  if (spec.kind != SourceSpec::Kind::Subsonic) return CreateSource(spec, QString());
  const std::unique_ptr<SongSource> unsigned_ = CreateSource(spec, QString());
  if (!unsigned_) return nullptr;
  auto pending = std::make_unique<PendingSource>(
      [spec, allowPlainPassword](const QString& password) { return CreateSource(spec, password, allowPlainPassword); },
      unsigned_->Identity(), unsigned_->Describe(), unsigned_->KeepsLoves(),
      unsigned_->MayAskAhead());
  passwords.find(spec, pending->deliverer());
  return pending;
}
