#pragma once

#include "SongSource.h"
#include "SourceSpec.h"

#include <QString>

#include <memory>

class PasswordStore;

// Makes the source a SourceSpec names, as its kind's row of SourceKinds() does. `password` is
// a Subsonic server's (SubsonicPassword), and `allowPlainPassword` the settings file's
// allow-plain-password.
std::unique_ptr<SongSource> CreateSource(const SourceSpec& spec, const QString& password,
                                         bool allowPlainPassword = false);

// Makes the source a SourceSpec names; one of a kind that takes a password (a Subsonic
// server) waits for it from `passwords` before its first request. Call on the GUI thread.
std::unique_ptr<SongSource> CreateSource(const SourceSpec& spec, PasswordStore& passwords,
                                         bool allowPlainPassword = false);
