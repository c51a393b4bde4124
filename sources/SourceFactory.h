#pragma once

#include "SongSource.h"
#include "SourceSpec.h"

#include <QString>

#include <memory>

class PasswordStore;

// Makes the source a SourceSpec names. `password` is a Subsonic server's (SubsonicPassword), and
// `allowPlainPassword` the settings file's allow-plain-password. No value for a kind this
// build does not carry.
std::unique_ptr<SongSource> CreateSource(const SourceSpec& spec, const QString& password,
                                         bool allowPlainPassword = false);

// Makes the source a SourceSpec names; a Subsonic server's waits for its password from `passwords`
// before its first request. Call on the GUI thread.
std::unique_ptr<SongSource> CreateSource(const SourceSpec& spec, PasswordStore& passwords,
                                         bool allowPlainPassword = false);
