#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// A file path as text without losing its bytes. A Linux name is any bytes, and Qt's own
// decoding turns bytes that are not UTF-8 into U+FFFD, so the name no longer opens. Here
// each such byte stands as an unpaired low surrogate (U+DC80 to U+DCFF, the convention
// Python's file names use), and PathToBytes gives back the very bytes. A path that is
// UTF-8 reads as QString::fromUtf8 would read it.
QString PathFromBytes(QByteArrayView bytes);
QByteArray PathToBytes(QStringView path);
