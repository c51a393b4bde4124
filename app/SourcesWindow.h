#pragma once

#include "SourceSpec.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class PasswordStore;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QThread;
class SubsonicSource;

// The settings window. Its first page is where the listener chooses where songs come from:
// a music folder, a Subsonic server (with a test of its address, user and password, or of its
// API key) or a web song service. OK keeps the choice in the settings file (the password in the keyring) and
// hands the source to `apply`; Cancel leaves the source as it was. The other pages (added
// with AddPage) take each change at once. Not modal: the music goes on meanwhile.
class SourcesWindow : public QDialog {
  Q_OBJECT
 public:
  // Called on OK with the chosen source and, for a Subsonic server, the password (or, for a
  // server named without a user, the API key) typed (none when the field was left empty:
  // the one kept before stays).
  using Apply = std::function<void(const SourceSpec& spec, const std::optional<QString>& password)>;

  SourcesWindow(PasswordStore& passwords, QString settingsPath, QString defaultFolder, Apply apply,
                QWidget* parent = nullptr);
  ~SourcesWindow() override;

  // A page after the source's, with its tab's caption.
  void AddPage(QWidget* page, const QString& title);
  // Fills the fields from the settings file and shows the window in front, beside the
  // player's window (see SetAnchor), never over it.
  void Present();
  // Shown by itself at a first start that found no music: says so at its top.
  void Offer();
  // The window this one opens beside.
  void SetAnchor(QWidget* anchor) { anchor_ = anchor; }
  // Where a window of `size` stands beside `anchor` within `screen`: right of it, else
  // left, below or above; over it only where the screen has no room anywhere else.
  static QRect Beside(const QRect& anchor, const QSize& size, const QRect& screen);
  // A line above the choices that says what is wrong with the settings (empty: none).
  void SetProblem(const QString& problem);

  // True the first time it is asked for the settings file at `settingsPath`, which then
  // remembers that the window was offered (key "sourcesShown").
  static bool FirstOffer(const QString& settingsPath);

  // What the Subsonic test shows for each of the server's answers, in the listener's words;
  // `server` is the server's "host:port".
  static QString PingText(int result, const QString& detail, const QString& server);

 private:
  enum class Choice { Folder, Subsonic, Web };

  void accept() override;
  void reject() override;
  void Load();
  void Test();
  void Ping(const QUrl& server, const QString& user, const QString& password);
  void PickFolder();
  void Tested(const QString& text);
  void ShowKeyringState();
  // Present() with `intro` at the window's top (none when empty).
  void Open(const QString& intro);
  // The user's field and the secret's caption for the way of signing in chosen.
  void ShowSignIn();
  // The source the fields describe, or none with the reason shown beside the field at fault.
  std::optional<SourceSpec> ChosenSpec();
  std::optional<QUrl> SubsonicServer(QString* why);
  // An address typed without http:// or https:// becomes https://, and `note` says so.
  void CompleteScheme(QLineEdit* field, QLabel* note);
  // The window's height follows its wrapped lines (a long test result, a reason).
  void GrowToFit();
  void ClearReasons();
  static QString UnreachableText(const QString& detail, const QString& server);
  void StopTest();

  PasswordStore& passwords_;
  QString settingsPath_;
  QString defaultFolder_;
  Apply apply_;

  QPointer<QWidget> anchor_;
  QTabWidget* pages_ = nullptr;
  QLabel* intro_ = nullptr;
  QLabel* problem_ = nullptr;
  QRadioButton* folderChoice_ = nullptr;
  QLineEdit* folderPath_ = nullptr;
  QLabel* folderReason_ = nullptr;
  QRadioButton* subsonicChoice_ = nullptr;
  QLineEdit* serverAddress_ = nullptr;
  QRadioButton* byPassword_ = nullptr;  // how the server is signed in to
  QRadioButton* byKey_ = nullptr;
  QLabel* userLabel_ = nullptr;
  QLineEdit* serverUser_ = nullptr;
  QLabel* passwordLabel_ = nullptr;  // "Password" or "API key"
  QLineEdit* serverPassword_ = nullptr;  // the password, or the API key
  bool loading_ = false;  // showing the settings file chooses no kind
  QLabel* serverReason_ = nullptr;
  QLabel* serverNote_ = nullptr;
  QLabel* passwordNote_ = nullptr;
  QCheckBox* plainPassword_ = nullptr;  // allow-plain-password
  QPushButton* testButton_ = nullptr;
  QLabel* testResult_ = nullptr;
  QRadioButton* webChoice_ = nullptr;
  QLineEdit* webAddress_ = nullptr;
  QLabel* webReason_ = nullptr;
  // genre, from-year, to-year: what a folder or a server keeps to, written with the source.
  QLineEdit* genre_ = nullptr;
  QLineEdit* fromYear_ = nullptr;
  QLineEdit* toYear_ = nullptr;
  QLabel* webNote_ = nullptr;

  // The Subsonic test runs on a thread of its own; the window waits for it only when it
  // closes for good, after cancelling it.
  std::shared_ptr<SubsonicSource> pinging_;
  QList<QPointer<QThread>> pingThreads_;
  int pingGeneration_ = 0;
};
