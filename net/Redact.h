#pragma once

#include <QString>
#include <QStringList>

#include <string>

// Text that may be shown or logged with the credentials taken out: in every address it
// holds, the values of the query parameters that carry them become "***", and a user-info
// part ("user:pass@") loses its password. The parameters are those that carry credentials
// in any address (p, t, s, u, password, token, salt, apiKey), known before any source is,
// and those the kinds of source add (SourceKinds). GStreamer's and curl's messages quote
// the addresses they failed on, so everything that reaches a log line or the screen from
// them goes through here. Thread-safe.
QString Redacted(const QString& text);
std::string Redacted(const std::string& text);

// From now on Redacted() also takes out the values of these query parameters. Thread-safe.
void AddSecretParameters(const QStringList& names);
