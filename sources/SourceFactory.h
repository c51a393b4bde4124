#pragma once

#include "SongSource.h"
#include "SourceSpec.h"

#include <QString>

#include <memory>

// Makes the source a spec names. `password` is a Subsonic server's (from the settings
// file). No value for a kind this build does not carry.
std::unique_ptr<SongSource> CreateSource(const SourceSpec& spec, const QString& password);
