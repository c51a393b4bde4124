/*
 * Takes the program's names from the bridge's constants, which must be Latin-1 text, and hands
 * raise and quit to it.
 */
#include "MprisRoot.h"

#include "MprisBridge.h"

MprisRoot::MprisRoot(MprisBridge* bridge) : QDBusAbstractAdaptor(bridge), bridge_(bridge) {}

QString MprisRoot::Identity() const { return QString::fromLatin1(MprisBridge::kIdentity); }

QString MprisRoot::DesktopEntry() const { return QString::fromLatin1(MprisBridge::kDesktopEntry); }

void MprisRoot::Raise() { bridge_->Raise(); }

void MprisRoot::Quit() { bridge_->Quit(); }
