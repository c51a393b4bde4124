#pragma once

#include <QString>

#include <string>

// Text that may be shown or logged with the credentials taken out: in every address it
// holds, the values of the query parameters that carry them (p, t, s, u, password, token,
// salt, apiKey) become "***", and a user-info part ("user:pass@") loses its password.
// GStreamer's and curl's messages quote the addresses they failed on, so everything that
// reaches a log line or the screen from them goes through here.
QString Redacted(const QString& text);
std::string Redacted(const std::string& text);
