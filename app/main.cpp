#include "Application.h"
#include "BansPage.h"
#include "CommandLine.h"
#include "ComponentRegistry.h"
#include "DBusNotificationServer.h"
#include "DesktopPage.h"
#include "Desktop.h"
#include "DesktopLog.h"
#include "DesktopNetworkState.h"
#include "GstWarmUp.h"
#include "LocalPath.h"
#include "MprisBridge.h"
#include "NetworkPage.h"
#include "PlaybackPage.h"
#include "SessionPlatform.h"
#include "SettingsWatcher.h"
#include "Settings.h"
#include "SingleInstance.h"
#include "SongCache.h"
#include "SongNotifier.h"
#include "SongFinder.h"
#include "SourceFactory.h"
#include "SourceKinds.h"
#include "SqliteStore.h"
#include "PasswordStore.h"
#include "SecretServiceKeyring.h"
#include "SourcesWindow.h"
#include "StreamBudget.h"
#include "SubsonicPassword.h"
#include "UnusableSource.h"
#include "Translator.h"
#include "WindowMemory.h"
#include "untMusic.h"
#include "version.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDateTime>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

// --forget-learned: the plays stay recorded, but the weighing reads none from before now.
int ForgetLearned() {
  const std::string path = ListenerDatabasePath();
  SqliteStore store(path);
  if (!store.Persistent()) {
    std::fprintf(stderr, "tunewisp: cannot forget what was learned: the database %s cannot be used\n", path.c_str());
    return 1;
  }
  store.ForgetLearned(QDateTime::currentMSecsSinceEpoch());
  std::printf("tunewisp: forgot what the stream learned from skipped songs; loves and bans stay\n");
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // glibc gives every thread that allocates an arena of its own, up to eight per core; the
  // player's dozen short-lived GStreamer and GLib threads each left one partly used, about
  // 1 MiB resident in all while a web song played. Two arenas keep that without contention
  // at a player's rate of allocation.
  mallopt(M_ARENA_MAX, 2);
  QCoreApplication::setApplicationName(QStringLiteral("tunewisp"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TUNEWISP_VERSION));
  // The command line is read before anything is shown, so that --help, --version and a bad
  // argument need no display.
  // Decoded without loss: a music folder's name may be bytes that are not UTF-8.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << PathFromBytes(argv[i]);
  // Before any settings are read: the settings keep the secrets the kinds of source name
  // (a Subsonic server's password) as secrets.
  Settings::SetSecretKeys(SecretSettings());
  // Read once, for the whole run: the window's memory keeps its changes here too.
  Settings settings;
  const StartOptions options = ParseCommandLine(arguments, settings, BuiltInSource());
  if (options.exitCode) {
    std::fputs(options.out.toLocal8Bit().constData(), stdout);
    std::fputs(options.err.toLocal8Bit().constData(), stderr);
    return *options.exitCode;
  }
  if (options.forgetLearned) return ForgetLearned();
  std::fputs(options.err.toLocal8Bit().constData(), stderr);
  for (const QString& key : settings.UnknownKeys())
    std::fprintf(stderr, "tunewisp: the settings file %s has a key this program does not know: \"%s\"\n",
                 Settings::DefaultPath().toLocal8Bit().constData(), key.toLocal8Bit().constData());
  // What a start handed to a running program says of its password, read before the
  // password leaves the environment.
  const QString handOverNote = HandOverNote(arguments, options);
  // Before any thread starts: nothing the program starts inherits the password.
  PasswordStore::TakeEnvironmentPassword(options.source);
  const bool allowPlainPassword = PlainPasswordAllowed(settings);
  // Before the first song streams: a cache set to 0 keeps nothing of it.
  SongCache::SetLimitBytes(SettingsWatcher::ReadOfflineCacheMb(settings) << 20);
  // The listener's database, opened by the song finder on its worker thread.
  Tfrmusic::SetStoreMaker(&OpenListenerStore);

  // Qt scales for the screen's pixel density: the layout's pixels are device-independent,
  // and the cover and the title are drawn at the screen's resolution.
  SessionPlatform::Apply();
  QApplication app(argc, argv);
  SessionPlatform::Settle();
  // The menu, the About box, the reasons for silence and Qt's buttons in the desktop's language.
  Translator translator;
  translator.LoadFor(QLocale::system());
  translator.Install();
  // One program at a time: a later start hands its command line to the running one.
  SingleInstance instance;
  // The list read above: Qt's own would turn a folder name that is not UTF-8 into U+FFFD.
  if (!instance.Claim(HandOverArguments(arguments, options))) {
    std::fputs(handOverNote.toLocal8Bit().constData(), stderr);
    return 0;
  }
  // GStreamer starts while the window is built and shown, and is ready when the first song
  // is: the window holds no pipeline until then. Not before the window system: the two
  // slowed each other by half, and a start handed over to a running program has no use
  // for it.
  const GstWarmUp gstreamer(options.source.kind != SourceSpec::Kind::Folder);

  // Passwords: the desktop's keyring, else the settings file. One left in the file moves.
  SecretServiceKeyring keyring;
  PasswordStore passwords(keyring, Settings::DefaultPath());
  // Whether the network is metered matters to a server's songs only: the desktop is asked
  // once the first of them is to be found, before it is, so that it is asked for as it should.
  DesktopNetworkState network;
  StreamBudget budget(network, StreamSettings::Read(settings));
  const auto followNetworkFor = [&network](const SourceSpec& spec) {
    if (spec.kind == SourceSpec::Kind::Subsonic) network.Follow();
  };
  followNetworkFor(options.source);
  // The window takes this source; a window made later (none in this program) a new one.
  std::unique_ptr<SongSource> firstSource;
  if (!options.settingsProblem.isEmpty()) {
    firstSource = std::make_unique<UnusableSource>(options.settingsProblem);
  } else {
    // Once the window shows: the keyring is reached over the session bus.
    if (options.source.kind != SourceSpec::Kind::Subsonic)
      QTimer::singleShot(0, &passwords, [&passwords] { passwords.MoveFromFile(); });
    firstSource = CreateSource(options.source, passwords, allowPlainPassword);
    // Before its first song, which the window asks for as it is made.
    if (firstSource) firstSource->SetFilter(SettingsWatcher::ReadFilter(settings));
  }
  if (!firstSource) {
    std::fprintf(stderr, "tunewisp: this build cannot play from %s\n", options.source.text.toLocal8Bit().constData());
    return 2;
  }
  // Its first song is asked for as soon as the window is made, before the song cycle is told.
  firstSource->UseStreamQuality(budget.Quality());
  // And the learning choice: with learn=off not even the first batch is weighed.
  firstSource->SetLearning(SettingsWatcher::ReadLearning(settings));
  auto first = std::make_shared<std::unique_ptr<SongSource>>(std::move(firstSource));
  Tfrmusic::SetSourceMaker([first, spec = options.source, &passwords, allowPlainPassword]() -> std::unique_ptr<SongSource> {
    if (*first) return std::move(*first);
    return CreateSource(spec, passwords, allowPlainPassword);
  });

  // The sizes a window or tray icon is shown at. Every size given is decoded and sent to
  // the X server with each window (the 256 px one alone is a 256 KiB property), which
  // delays the window's first showing; launchers take the installed theme icons instead.
  QIcon icon;
  // Read as PNG by name: the format guessed from the data would load every image plugin.
  for (const int size : {16, 32, 48, 64})
    icon.addPixmap(QPixmap::fromImage(QImage(QStringLiteral(":/MAINICON-%1").arg(size), "PNG")));
  QApplication::setWindowIcon(icon);
  // The program ends when its window closes, not when its last visible window (a dialog
  // while the window is hidden) does.
  QApplication::setQuitOnLastWindowClosed(false);
  Desktop::Install();
  ComponentRegistry::RegisterStandardComponents();

  auto frmusic = Application::CreateForm<Tfrmusic>();
  QObject::connect(&instance, &SingleInstance::RaiseRequested, frmusic.get(), &Tfrmusic::Reveal);
  // A later start's --source, the sources window's choice or a new source in the settings
  // file: the window's song finder switches to it.
  // The source last switched to, as the settings file spells it: the sources window writes
  // the file before it switches, and the watcher then sees a source already in use.
  auto applied = std::make_shared<std::optional<SourceSpec>>(options.source);
  const auto sameSource = [](const SourceSpec& a, const SourceSpec& b) {
    if (a.kind != b.kind) return false;
    return a.kind == SourceSpec::Kind::Folder ? a.path == b.path : a.text == b.text;
  };
  auto switchTo = [&frmusic, &passwords, applied, followNetworkFor](const SourceSpec& spec,
                                                                    const std::optional<QString>& password) {
    *applied = spec;
    followNetworkFor(spec);
    const bool plain = PlainPasswordAllowed(Settings());
    Tfrmusic::SetSourceMaker([spec, &passwords, plain] { return CreateSource(spec, passwords, plain); });
    frmusic->ReplaceSource(password ? CreateSource(spec, *password, plain) : CreateSource(spec, passwords, plain));
  };
  const auto switchSource = [switchTo](const QString& text) {
    QString error;
    const std::optional<SourceSpec> spec = ParseSource(text, &error);
    if (!spec) {
      std::fprintf(stderr, "tunewisp: %s\n", error.toLocal8Bit().constData());
      return;
    }
    switchTo(*spec, std::nullopt);
  };
  QObject::connect(&instance, &SingleInstance::SourceRequested, frmusic.get(), switchSource);
  // OK in the sources window with the source that plays (only another choice changed, say)
  // leaves the song alone; a new password, or a source with nothing to play, switches anew.
  const auto chooseSource = [switchTo, applied, sameSource, &frmusic](const SourceSpec& spec,
                                                                      const std::optional<QString>& password) {
    if (!password && *applied && sameSource(spec, **applied) && frmusic->Cycle() && frmusic->Cycle()->HasSong())
      return;
    switchTo(spec, password);
  };
  SourcesWindow sources(passwords, Settings::DefaultPath(), MusicFolder(), chooseSource);
  sources.SetAnchor(frmusic.get());
  QObject::connect(frmusic.get(), &Tfrmusic::SourcesRequested, &sources, &SourcesWindow::Present);
  if (!options.settingsProblem.isEmpty()) {
    // A mistake in the settings file: the title says what it is, and this window fixes it.
    sources.SetProblem(options.settingsProblem);
    QTimer::singleShot(0, &sources, &SourcesWindow::Present);
  } else if (options.OfferSources()) {
    // The first start with nothing to play: the listener is shown where to choose, once.
    // Asked once per run: a folder that stays empty is looked at again every second.
    QObject::connect(frmusic.get(), &Tfrmusic::NothingFound, &sources, [&sources, asked = false]() mutable {
      if (std::exchange(asked, true)) return;
      if (SourcesWindow::FirstOffer(Settings::DefaultPath())) sources.Offer();
    });
  }
  // Where the user left the window, and the volume.
  WindowMemory memory(*frmusic, settings);
  memory.Restore();
  // The settings window's other pages; owned by the window.
  auto* playback = new PlaybackPage(Settings::DefaultPath(), [&frmusic] { return frmusic->wmp1->volume(); });
  sources.AddPage(playback, QCoreApplication::translate("SourcesWindow", "Pla&yback"));
  QObject::connect(playback, &PlaybackPage::VolumeChosen, &memory, &WindowMemory::SetVolume);
  QObject::connect(&memory, &WindowMemory::VolumeChanged, playback, &PlaybackPage::ShowVolume);
  sources.AddPage(new NetworkPage(Settings::DefaultPath()), QCoreApplication::translate("SourcesWindow", "N&etwork"));
  auto* desktop = new DesktopPage(Settings::DefaultPath());
  sources.AddPage(desktop, QCoreApplication::translate("SourcesWindow", "Des&ktop"));
  QObject::connect(desktop, &DesktopPage::ResetPlaceRequested, &memory, &WindowMemory::ResetPlace);
  auto* bans = new BansPage;
  sources.AddPage(bans, QCoreApplication::translate("SourcesWindow", "Ne&ver play again"));
  SongCycle* cycle = frmusic->Cycle();
  QObject::connect(bans, &BansPage::BansWanted, cycle, &SongCycle::FindBanned);
  QObject::connect(bans, &BansPage::LiftRequested, cycle, &SongCycle::LiftBan);
  QObject::connect(cycle, &SongCycle::BannedFound, bans, &BansPage::Show);
  // Loudness and the source, from the settings file now and whenever it is written.
  SettingsWatcher live(settings.Path());
  QObject::connect(&live, &SettingsWatcher::Problem, [path = settings.Path()](const QString& line) {
    std::fprintf(stderr, "tunewisp: %s: %s\n", path.toLocal8Bit().constData(),
                 line.toLocal8Bit().constData());
  });
  QObject::connect(&live, &SettingsWatcher::AudioChanged, frmusic.get(),
                   [&frmusic](const AudioSettings& audio) { frmusic->wmp1->setAudioSettings(audio); });
  QObject::connect(&live, &SettingsWatcher::SourceChanged, frmusic.get(), [switchSource, applied, sameSource](const QString& text) {
    const std::optional<SourceSpec> spec = ParseSource(text);
    if (spec && *applied && sameSource(*spec, **applied)) return;
    switchSource(text);
  });
  QObject::connect(&live, &SettingsWatcher::LearningChanged, frmusic.get(),
                   [&frmusic](bool on) {
                     if (frmusic->Cycle()) frmusic->Cycle()->SetLearning(on);
                   });
  // What a server streams songs as: the settings on the network the desktop says it is.
  QObject::connect(&live, &SettingsWatcher::StreamChanged, &budget, &StreamBudget::SetSettings);
  QObject::connect(&budget, &StreamBudget::QualityChanged, frmusic.get(), [&frmusic](const StreamQuality& quality) {
    if (frmusic->Cycle()) frmusic->Cycle()->SetStreamQuality(quality);
  });
  QObject::connect(&live, &SettingsWatcher::FilterChanged, frmusic.get(), [&frmusic](const SongFilter& filter) {
    if (frmusic->Cycle()) frmusic->Cycle()->SetFilter(filter);
  });
  QObject::connect(&live, &SettingsWatcher::OfflineCacheChanged, frmusic.get(),
                   [](qint64 mb) { SongCache::SetLimitBytes(mb << 20); });
  live.Start();
  if (frmusic->Cycle()) frmusic->Cycle()->SetLearning(live.Learning());
  budget.SetSettings(live.Stream());
  if (frmusic->Cycle()) frmusic->Cycle()->SetStreamQuality(budget.Quality());
  if (frmusic->Cycle()) frmusic->Cycle()->SetFilter(live.Filter());
  SongCache::SetLimitBytes(live.OfflineCacheMb() << 20);

  // The media keys and the desktop's media controls; without a session bus, none. The
  // bridge follows the window from now on, but connects to the bus (a connection and two
  // round trips) only once the loop runs, after the window has been shown.
  auto mpris = std::make_unique<MprisBridge>(*frmusic);
  // Song changes as the desktop's notifications. The notifier follows the song cycle from
  // now on, since the first song may come before the bus is reached; its server on the bus
  // joins it once the loop runs.
  std::unique_ptr<DBusNotificationServer> notificationServer;
  auto notifier = std::make_unique<SongNotifier>(*frmusic->Cycle(), [&frmusic] { return frmusic->isVisible(); },
                                                 live.Notify());
  QObject::connect(&live, &SettingsWatcher::NotifyChanged, notifier.get(), &SongNotifier::SetWhen);
  QTimer::singleShot(0, frmusic.get(), [&mpris, &memory, &notificationServer, &notifier] {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      notificationServer = std::make_unique<DBusNotificationServer>(bus);
      notifier->Attach(*notificationServer);
    } else {
      qCDebug(lcDesktop) << "No desktop notifications: no session bus";
      notifier.reset();
    }
    // Without a bus nobody reads the bridge: no copies of covers, no polling.
    if (!mpris->Register(bus)) {
      mpris.reset();
      return;
    }
    // A volume set from the desktop is kept like the wheel's.
    QObject::connect(mpris.get(), &MprisBridge::VolumeSet, &memory, &WindowMemory::ScheduleSave);
  });
  const int code = Application::Run();
  notifier.reset();
  notificationServer.reset();
  mpris.reset();
  sources.close();
  frmusic.reset();  // the window with its components: the player stops, the tray icon goes
  return code;
}
