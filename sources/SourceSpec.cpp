/*
 * Sorts the user's text by its scheme and turns it into a SourceSpec, without contacting a server
 * or checking that a folder exists. Text with no scheme is a folder path; file, http(s) and
 * subsonic+http(s) each have their own checks, and another scheme is refused. Each refusal goes
 * through Fail(), which stores the message and returns the empty result in one step.
 */
#include "SourceSpec.h"

#include "Redact.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

namespace {

std::optional<SourceSpec> Fail(QString* error, const QString& why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

bool IsHttp(const QString& scheme) {
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A web address the program can send requests to: http(s), a host, a port in range.
bool IsUsableHttpUrl(const QUrl& url) {
  // port() is -1 when the address names none, which passes; only an explicit port 0 is refused
  // here.
  return url.isValid() && IsHttp(url.scheme()) && !url.host().isEmpty() && url.port() != 0;
}

// Takes the user's text to keep as written and the path to resolve. Only "~" alone or a leading
// "~/" means the home folder; "~name" stays an ordinary relative name.
std::optional<SourceSpec> Folder(const QString& text, QString path) {
  SourceSpec spec;
  spec.kind = SourceSpec::Kind::Folder;
  spec.text = text;
  if (path == QLatin1String("~")) {
    path = QDir::homePath();
  } else if (path.startsWith(QLatin1String("~/"))) {
    path = QDir::homePath() + path.mid(1);
  }
  // An absolute path passes through absoluteFilePath() unchanged, while a relative one is resolved
  // against the current directory at the time of parsing.
  spec.path = QDir::cleanPath(QDir::current().absoluteFilePath(path));
  return spec;
}

}  // namespace

std::optional<SourceSpec> ParseSource(const QString& given, QString* error) {
  const QString text = given.trimmed();
  if (text.isEmpty()) return Fail(error, QCoreApplication::translate("SourceSpec", "the source is empty"));

  // A scheme must start with a letter, so "/a:b" and "./a:b" are folders, but "a:b" is read as the
  // scheme "a" and refused.
  static const QRegularExpression schemePattern(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
  const QRegularExpressionMatch scheme = schemePattern.match(text);
  if (!scheme.hasMatch()) return Folder(given, text);
  const QString name = scheme.captured(1).toLower();

  if (name == QLatin1String("file")) {
    const QUrl url(text, QUrl::StrictMode);
    const QString host = url.host();
    if (!url.isValid() || !(host.isEmpty() || host == QLatin1String("localhost")) ||
        url.path().isEmpty() || url.hasQuery() || url.hasFragment()) {
      return Fail(error, QCoreApplication::translate("SourceSpec", "\"%1\" is not a local folder address (file:///path)").arg(Redacted(text)));
    }
    // Percent escapes are decoded because the result is a file system path: "/My%20Music" becomes
    // "/My Music".
    return Folder(given, url.path(QUrl::FullyDecoded));
  }

  if (IsHttp(name)) {
    const QUrl url(text, QUrl::StrictMode);
    if (!IsUsableHttpUrl(url)) return Fail(error, QCoreApplication::translate("SourceSpec", "\"%1\" is not a valid web address").arg(Redacted(text)));
    SourceSpec spec;
    spec.kind = SourceSpec::Kind::Web;
    spec.text = given;
    spec.address = url;
    return spec;
  }

  if (name == QLatin1String("subsonic+http") || name == QLatin1String("subsonic+https")) {
    // Drops the nine characters of "subsonic+", leaving an ordinary http(s) address for QUrl to
    // check.
    QUrl url(text.mid(static_cast<qsizetype>(QStringLiteral("subsonic+").size())), QUrl::StrictMode);
    if (!IsUsableHttpUrl(url) || url.hasQuery() || url.hasFragment()) {
      return Fail(error, QCoreApplication::translate("SourceSpec", "\"%1\" is not a valid Subsonic address "
                            "(subsonic+https://USER@HOST[:PORT][/PATH])").arg(Redacted(text)));
    }
    if (url.userName().isEmpty()) {
      return Fail(error, QCoreApplication::translate("SourceSpec", "the Subsonic address \"%1\" names no user "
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
    // The user name must be read before the next line strips it from the address, which is stored
    // without user info.
    spec.user = url.userName();
    url.setUserInfo(QString());
    spec.address = url;
    return spec;
  }

  return Fail(error, QCoreApplication::translate("SourceSpec", "unknown kind of source \"%1\": use http(s)://…, "
                        "subsonic+http(s)://USER@HOST, or a folder")
                         .arg(scheme.captured(1)));
}
