#include "SourceFactory.h"

#include "FolderSource.h"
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
