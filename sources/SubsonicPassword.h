#pragma once

#include <QString>

class Settings;

// The Subsonic server's password: the environment variable TUNEWISP_PASSWORD when it is set,
// else "password" in the settings file. Warns on stderr when the settings file holds a
// password that others than its owner may read.
QString SubsonicPassword(const Settings& settings);
