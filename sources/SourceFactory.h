#pragma once

#include "SongSource.h"
#include "SourceSpec.h"

#include <QString>

#include <memory>

// Makes the source a spec names. `password` is a Subsonic server's (SubsonicPassword), and
// `allowPlainPassword` the settings file's allow-plain-password. No value for a kind this
// build does not carry.
std::unique_ptr<SongSource> CreateSource(const SourceSpec& spec, const QString& password,
                                         bool allowPlainPassword = false);
