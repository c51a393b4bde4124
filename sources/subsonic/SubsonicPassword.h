#pragma once

#include <QString>

class Settings;
struct SourceSpec;

// The password for the Subsonic server and user that `source` names. Each stored password
// is tied to one server and user:
//  - TUNEWISP_PASSWORD, when it is set, is for the source this run started with
//    (`startedWith`) only;
//  - "password" in the settings file is for the file's own "source" only.
// A source that matches neither gets no password (and a warning says why when the file
// holds one). Warns on stderr when the settings file holds a password that others than its
// owner may read.
QString SubsonicPassword(const Settings& settings, const SourceSpec& source, const SourceSpec& startedWith);

// Whether two sources name the same Subsonic server (scheme, host, port and path) and user.
bool SameSubsonicAccount(const SourceSpec& a, const SourceSpec& b);

// The settings file's allow-plain-password: the user let the password itself travel over
// plain http to a server that asks for it.
bool PlainPasswordAllowed(const Settings& settings);
