/*
 * Holds the table that ties a kind of source to its schemes, its parser, its maker and its
 * secrets. A lookup by scheme leads to a parser, which turns the user's text into a SourceSpec
 * without touching disk or network; a lookup by kind leads to the maker, which turns that spec
 * into a source. Parsers report failure as no value plus one line of text, with addresses redacted
 * before they are quoted.
 */
#include "SourceKinds.h"

#include "FolderSource.h"
#include "Redact.h"
#include "SubsonicSource.h"
#include "TokenServers.h"
#include "WebSource.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// Lets a parser fill in the reason and give up in one return statement; callers that want no
// reason pass null.
std::optional<SourceSpec> Fail(QString* error, const QString& why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

bool IsHttp(const QString& scheme) {
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A web address the program can send requests to: http(s), a host, a port in range.
bool IsUsableHttpUrl(const QUrl& url) {
  // port() is -1 when the address names none, so only a written port 0 is refused here.
  return url.isValid() && IsHttp(url.scheme()) && !url.host().isEmpty() && url.port() != 0;
}

std::optional<SourceSpec> Folder(const QString& given, QString path) {
  SourceSpec spec;
  spec.kind = SourceSpec::Kind::Folder;
  spec.text = given;
  // Only "~" alone or followed by a slash means the home folder; "~name/x" stays a relative path.
  // mid(1) keeps the slash, so "~/Music" becomes the home path plus "/Music".
  if (path == QLatin1String("~")) {
    path = QDir::homePath();
  } else if (path.startsWith(QLatin1String("~/"))) {
    path = QDir::homePath() + path.mid(1);
  }
  // A relative path is fixed against the current directory now, so a later change of directory
  // does not move the source. With /srv as current directory, "./a/../b" becomes /srv/b.
  spec.path = QDir::cleanPath(QDir::current().absoluteFilePath(path));
  return spec;
}

// /a/path, ~/Music, ./rel, file:///a/path: a music folder (need not exist yet).
std::optional<SourceSpec> ParseFolder(const QString& given, const QString& text, const QString& scheme,
                                      QString* error) {
  // A bare path never goes through QUrl, so '%', '#' and '?' in folder names keep their plain
  // meaning.
  if (scheme.isEmpty()) return Folder(given, text);
  const QUrl url(text, QUrl::StrictMode);
  const QString host = url.host();
  if (!url.isValid() || !(host.isEmpty() || host == QLatin1String("localhost")) || url.path().isEmpty() ||
      url.hasQuery() || url.hasFragment()) {
    return Fail(error, QCoreApplication::translate("SourceSpec", "\"%1\" is not a local folder address (file:///path)")
                           .arg(Redacted(text)));
  }
  return Folder(given, url.path(QUrl::FullyDecoded));
}

// http://… or https://…: a web lookup service, by its endpoint.
std::optional<SourceSpec> ParseWeb(const QString& given, const QString& text, const QString&, QString* error) {
  const QUrl url(text, QUrl::StrictMode);
  if (!IsUsableHttpUrl(url))
    return Fail(error, QCoreApplication::translate("SourceSpec", "\"%1\" is not a valid web address").arg(Redacted(text)));
  SourceSpec spec;
  spec.kind = SourceSpec::Kind::Web;
  spec.text = given;
  spec.address = url;
  return spec;
}

// subsonic+http(s)://USER@HOST[:PORT][/PATH]: a Subsonic-compatible server; without USER@,
// signed in to by API key.
std::optional<SourceSpec> ParseSubsonic(const QString& given, const QString& text, const QString&, QString* error) {
  QUrl url(text.mid(static_cast<qsizetype>(QStringLiteral("subsonic+").size())), QUrl::StrictMode);
  if (!IsUsableHttpUrl(url) || url.hasQuery() || url.hasFragment()) {
    return Fail(error, QCoreApplication::translate("SourceSpec", "\"%1\" is not a valid Subsonic address "
                          "(subsonic+https://USER@HOST[:PORT][/PATH])").arg(Redacted(text)));
  }
  if (!url.password().isEmpty()) {
    // Never echo it back: the line may end up in a log or on screen.
    return Fail(error, QCoreApplication::translate("SourceSpec", "a Subsonic address must not carry the password; "
                          "put it in the settings file (key \"password\")"));
  }
  SourceSpec spec;
  spec.kind = SourceSpec::Kind::Subsonic;
  spec.text = given;
  // The user name must be read before the next lines strip the user info; the stored address then
  // carries no user.
  spec.user = url.userName();
  url.setUserInfo(QString());
  spec.address = url;
  return spec;
}

// The rows are aggregates, so their values must follow the order of SourceKind's fields. The
// makers are lambdas without captures because the field is a plain function pointer.
std::vector<SourceKind> MakeKinds() {
  return {
      {SourceSpec::Kind::Web, QStringLiteral("web"), {QStringLiteral("http"), QStringLiteral("https")},
       QT_TRANSLATE_NOOP("SourceKinds", "a web lookup service (http://…, https://…)"), ParseWeb,
       [](const SourceSpec& spec, const SourceMaking&) -> std::unique_ptr<SongSource> {
         return std::make_unique<WebSource>(spec.address.toString(QUrl::FullyEncoded).toStdString());
       },
       {}, {}},
      {SourceSpec::Kind::Folder, QStringLiteral("folder"), {QString(), QStringLiteral("file")},
       QT_TRANSLATE_NOOP("SourceKinds", "a music folder (~/Music, /srv/music, file:///…)"), ParseFolder,
       [](const SourceSpec& spec, const SourceMaking&) -> std::unique_ptr<SongSource> {
         return std::make_unique<FolderSource>(spec.path);
       },
       {}, {}, /*localPath=*/true},
      {SourceSpec::Kind::Subsonic, QStringLiteral("subsonic"),
       {QStringLiteral("subsonic+http"), QStringLiteral("subsonic+https")},
       QT_TRANSLATE_NOOP("SourceKinds", "a Subsonic server (subsonic+https://USER@HOST[:PORT][/PATH])"), ParseSubsonic,
       [](const SourceSpec& spec, const SourceMaking& making) -> std::unique_ptr<SongSource> {
         auto source = std::make_unique<SubsonicSource>(
             spec.address, spec.user, making.password,
             SubsonicSource::Options{making.allowPlainPassword, TokenServers::DefaultPath()});
         source->KeepSongsIn(SubsonicSource::DefaultOfflineCache());
         return source;
       },
       // The password itself or the API key, and the API's user, token, salt and encoded password.
       {QStringLiteral("password"), QStringLiteral("api-key")},
       {QStringLiteral("u"), QStringLiteral("t"), QStringLiteral("s"), QStringLiteral("p")},
       /*localPath=*/false, /*takesPassword=*/true},
  };
}

}  // namespace

const std::vector<SourceKind>& SourceKinds() {
  // Built once, on the first call from anywhere. The secret parameters are registered inside the
  // initializer, so no caller can see a row before Redacted() knows its secrets. The vector never
  // changes afterwards, which keeps references and pointers to its rows valid.
  static const std::vector<SourceKind> kinds = [] {
    std::vector<SourceKind> made = MakeKinds();
    for (const SourceKind& kind : made) AddSecretParameters(kind.secretParameters);
    return made;
  }();
  return kinds;
}

QString SourceKind::TranslatedAddressForm() const { return QCoreApplication::translate("SourceKinds", addressForm); }

const SourceKind& SourceKindOf(SourceSpec::Kind kind) {
  // Running past the loop is undefined behaviour, so a new SourceSpec::Kind must get its row in
  // the same change.
  for (const SourceKind& row : SourceKinds())
    if (row.kind == kind) return row;
  // Every SourceSpec::Kind has its row; SourceKindsTest checks that none is missing.
  Q_UNREACHABLE();
}

const SourceKind* SourceKindOfScheme(const QString& scheme) {
  // Text without a scheme arrives as an empty string and matches the folder row's empty entry, so
  // paths need no case of their own.
  for (const SourceKind& row : SourceKinds())
    for (const QString& own : row.schemes)
      if (own.compare(scheme, Qt::CaseInsensitive) == 0) return &row;
  return nullptr;
}

QStringList SecretSettings() {
  QStringList keys;
  for (const SourceKind& row : SourceKinds())
    for (const QString& key : row.secretSettings)
      if (!keys.contains(key)) keys.append(key);
  return keys;
}
