/*
 * Lets the user choose a music folder, a Subsonic server or a web song service, tries a server
 * out, and stores the choice. Open() runs Load(), which fills the fields from the settings file;
 * accept() sends them through ChosenSpec(), writes settings and password, closes the window and
 * hands the source to the apply_ callback last. A server test runs on a worker thread and comes
 * back to the window's thread as a queued call. Each test remembers the value of pingGeneration_
 * it started with, and StopTest() moves that number on, so an answer that comes late is dropped.
 */
#include "SourcesWindow.h"

#include "PasswordStore.h"
#include "Redact.h"
#include "Settings.h"
#include "SourceLog.h"
#include "SubsonicPassword.h"
#include "SubsonicSource.h"
#include "TokenServers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace {

// The settings file's keys. Load() reads the first five and accept() writes them; kShownKey is
// FirstOffer()'s mark.
const QString kSourceKey = QStringLiteral("source");
const QString kPlainPasswordKey = QStringLiteral("allow-plain-password");
const QString kGenreKey = QStringLiteral("genre");
const QString kFromYearKey = QStringLiteral("from-year");
const QString kToYearKey = QStringLiteral("to-year");
const QString kShownKey = QStringLiteral("sourcesShown");
// A window manager's title bar and borders, before the frame is known.
constexpr int kFrameAllowance = 32;
// The width the window opens at, where its lines allow: its long notes wrap, so that it fits
// beside the player's window on a small screen rather than over it.
constexpr int kOpeningWidth = 540;

// Starts hidden and is shown by ShowReason() once it has text. Wrapping makes its height depend on
// its width, which GrowToFit() has to reckon with.
QLabel* ReasonLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setStyleSheet(QStringLiteral("color: #b00020"));
  label->setWordWrap(true);
  label->hide();
  return label;
}

// Hidden at first like a reason, but in the ordinary text colour: it tells what was done or
// assumed, not what is wrong.
QLabel* NoteLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  label->hide();
  return label;
}

// One call both sets and clears: an empty text hides the label, so that it takes no height in the
// layout.
void ShowReason(QLabel* label, const QString& text) {
  label->setText(text);
  label->setVisible(!text.isEmpty());
}

// The port is written out even when the address leaves it to the scheme: host nas over https gives
// "nas:443", and over http with port 4040 "nas:4040". User name and path are left out.
QString HostPort(const QUrl& url) {
  return url.host() + QLatin1Char(':') + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

}  // namespace

// Builds the widgets and their connections but reads no settings: Load() does that at each
// opening. `passwords` is kept by reference and must outlive the window.
SourcesWindow::SourcesWindow(PasswordStore& passwords, QString settingsPath, QString defaultFolder, Apply apply,
                             QWidget* parent)
    : QDialog(parent),
      passwords_(passwords),
      settingsPath_(std::move(settingsPath)),
      defaultFolder_(std::move(defaultFolder)),
      apply_(std::move(apply)) {
  setObjectName(QStringLiteral("SourcesWindow"));
  setWindowTitle(tr("Tunewisp: Settings"));
  setModal(false);
  // The player's window stays on top: so must this one, or it opens behind it.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);

  auto* outer = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  pages_->setObjectName(QStringLiteral("pages"));
  outer->addWidget(pages_);
  // OK and Cancel are the source's: the other pages take each change at once.
  auto* sourcePage = new QWidget(pages_);
  sourcePage->setObjectName(QStringLiteral("sourcePage"));
  pages_->addTab(sourcePage, tr("Sour&ce"));
  auto* layout = new QVBoxLayout(sourcePage);
  // Created with the window as parent; adding it to the page's layout moves it under the page. The
  // other widgets here go the same way.
  intro_ = NoteLabel(this, "intro");
  layout->addWidget(intro_);
  problem_ = ReasonLabel(this);
  problem_->setObjectName(QStringLiteral("problem"));
  layout->addWidget(problem_);

  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  int row = 0;
  // Fills columns 0 and 1 of the current row and then moves on, so a button for column 2 of the
  // same row has to be added before the call. textEdited comes from the user's typing and not from
  // setText(), so Load() can fill a field without choosing its kind.
  auto field = [this, grid, &row](const QString& caption, QLineEdit* edit, QRadioButton* choice) {
    auto* label = new QLabel(caption, this);
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    // Typing into a field chooses its kind of source.
    connect(edit, &QLineEdit::textEdited, choice, [choice] { choice->setChecked(true); });
    ++row;
    return label;
  };

  folderChoice_ = new QRadioButton(tr("&Music folder"), this);
  grid->addWidget(folderChoice_, row++, 0, 1, 3);
  folderChoice_->setObjectName(QStringLiteral("folderChoice"));
  folderPath_ = new QLineEdit(this);
  folderPath_->setObjectName(QStringLiteral("folderPath"));
  auto* browse = new QPushButton(tr("&Browse…"), this);
  // Buttons in a QDialog are auto-default, so Enter could press this one in place of OK.
  browse->setAutoDefault(false);
  connect(browse, &QPushButton::clicked, this, &SourcesWindow::PickFolder);
  // `row` is not advanced here: field() puts the path into this same row.
  grid->addWidget(browse, row, 2);
  field(tr("&Folder:"), folderPath_, folderChoice_);
  folderReason_ = ReasonLabel(this);
  folderReason_->setObjectName(QStringLiteral("folderReason"));
  grid->addWidget(folderReason_, row++, 1, 1, 2);

  subsonicChoice_ = new QRadioButton(tr("&Subsonic server"), this);
  grid->addWidget(subsonicChoice_, row++, 0, 1, 3);
  subsonicChoice_->setObjectName(QStringLiteral("subsonicChoice"));
  serverAddress_ = new QLineEdit(this);
  serverAddress_->setObjectName(QStringLiteral("serverAddress"));
  serverAddress_->setPlaceholderText(QStringLiteral("https://music.example.net"));
  field(tr("Server &address:"), serverAddress_, subsonicChoice_);
  serverNote_ = NoteLabel(this, "serverNote");
  grid->addWidget(serverNote_, row++, 1, 1, 2);
  // Comes when the field is left or Enter is pressed, not at each key: a half-typed address gets
  // no scheme put before it.
  connect(serverAddress_, &QLineEdit::editingFinished, this, [this] { CompleteScheme(serverAddress_, serverNote_); });
  // A server that takes API keys (OpenSubsonic) signs in with a key alone: no user, no password.
  grid->addWidget(new QLabel(tr("Sign in with:"), this), row, 0);
  auto* signIn = new QHBoxLayout;
  byPassword_ = new QRadioButton(tr("User &name and password"), this);
  byPassword_->setObjectName(QStringLiteral("byPassword"));
  byKey_ = new QRadioButton(tr("AP&I key"), this);
  byKey_->setObjectName(QStringLiteral("byKey"));
  // A group of their own: without it they would be one choice with the kinds of source.
  auto* ways = new QButtonGroup(this);
  ways->addButton(byPassword_);
  ways->addButton(byKey_);
  byPassword_->setChecked(true);
  signIn->addWidget(byPassword_);
  signIn->addWidget(byKey_);
  signIn->addStretch();
  grid->addLayout(signIn, row++, 1, 1, 2);
  serverUser_ = new QLineEdit(this);
  serverUser_->setObjectName(QStringLiteral("serverUser"));
  userLabel_ = field(tr("&User name:"), serverUser_, subsonicChoice_);
  serverPassword_ = new QLineEdit(this);
  serverPassword_->setObjectName(QStringLiteral("serverPassword"));
  serverPassword_->setEchoMode(QLineEdit::Password);
  testButton_ = new QPushButton(tr("&Test"), this);
  testButton_->setAutoDefault(false);
  connect(testButton_, &QPushButton::clicked, this, &SourcesWindow::Test);
  grid->addWidget(testButton_, row, 2);
  passwordLabel_ = field(tr("&Password:"), serverPassword_, subsonicChoice_);
  // Watching one button is enough: the two exclude each other, so choosing byPassword_ switches
  // byKey_ off and comes here as well.
  connect(byKey_, &QRadioButton::toggled, this, [this] {
    ShowSignIn();
    // What was typed for one way is never sent as the other's secret.
    serverPassword_->clear();
    serverPassword_->setPlaceholderText({});
    if (!loading_) subsonicChoice_->setChecked(true);
  });
  passwordNote_ = new QLabel(this);
  passwordNote_->setWordWrap(true);
  passwordNote_->setObjectName(QStringLiteral("passwordNote"));
  grid->addWidget(passwordNote_, row++, 1, 1, 2);
  // Home servers often have no TLS; the password then travels as readable as it was typed.
  plainPassword_ = new QCheckBox(tr("Allow the password over plain &http to another computer"), this);
  plainPassword_->setObjectName(QStringLiteral("plainPassword"));
  grid->addWidget(plainPassword_, row++, 1, 1, 2);
  // accept() stores this box for a Subsonic source only; if ticking it did not choose that kind,
  // the change could be lost on OK.
  connect(plainPassword_, &QCheckBox::toggled, subsonicChoice_, [this] { subsonicChoice_->setChecked(true); });
  serverReason_ = ReasonLabel(this);
  serverReason_->setObjectName(QStringLiteral("serverReason"));
  grid->addWidget(serverReason_, row++, 1, 1, 2);
  testResult_ = new QLabel(this);
  testResult_->setObjectName(QStringLiteral("testResult"));
  testResult_->setWordWrap(true);
  grid->addWidget(testResult_, row++, 1, 1, 2);

  webChoice_ = new QRadioButton(tr("&Web song service"), this);
  grid->addWidget(webChoice_, row++, 0, 1, 3);
  webChoice_->setObjectName(QStringLiteral("webChoice"));
  webAddress_ = new QLineEdit(this);
  webAddress_->setObjectName(QStringLiteral("webAddress"));
  field(tr("Service a&ddress:"), webAddress_, webChoice_);
  webNote_ = NoteLabel(this, "webNote");
  grid->addWidget(webNote_, row++, 1, 1, 2);
  connect(webAddress_, &QLineEdit::editingFinished, this, [this] { CompleteScheme(webAddress_, webNote_); });
  webReason_ = ReasonLabel(this);
  webReason_->setObjectName(QStringLiteral("webReason"));
  grid->addWidget(webReason_, row++, 1, 1, 2);

  // The web service chooses its songs itself: the filter is for the other two kinds.
  auto* keepTo = new QLabel(tr("Play only songs of these genres and years (a music folder or a Subsonic server):"), this);
  keepTo->setWordWrap(true);
  grid->addWidget(keepTo, row++, 0, 1, 3);
  // Unlike field(), typing here chooses no kind of source, as the filter serves two of them.
  // `edit` is a reference to the member, which is set here before it is used.
  const auto filterField = [this, grid, &row](const QString& caption, const char* name, QLineEdit*& edit) {
    edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    auto* label = new QLabel(caption, this);
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row++, 1, 1, 2);
  };
  filterField(tr("&Genres:"), "genre", genre_);
  genre_->setPlaceholderText(tr("any (several: Jazz; Blues)"));
  filterField(tr("Fr&om year:"), "fromYear", fromYear_);
  filterField(tr("To yea&r:"), "toYear", toYear_);
  for (QLineEdit* year : {fromYear_, toYear_}) {
    // Each validator is its field's child and goes with it.
    year->setValidator(new QIntValidator(1, 9999, year));
    year->setPlaceholderText(tr("any"));
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &SourcesWindow::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SourcesWindow::reject);
  layout->addWidget(buttons);
  layout->addStretch();

  // The store can report this while the window is open; the note then changes without another
  // Load().
  connect(&passwords_, &PasswordStore::KeyringUnavailable, this, &SourcesWindow::ShowKeyringState);
  setMinimumWidth(420);
  // Stays in the field until Load() finds a folder in the settings, so a user of a server sees the
  // default folder offered here.
  folderPath_->setText(defaultFolder_);
}

// The worker posts its answer to this window, so the window must not go before the thread has
// ended. Threads that finished earlier have deleted themselves, and their QPointer is null.
SourcesWindow::~SourcesWindow() {
  StopTest();
  // A test under way is cancelled above; its thread ends soon after.
  for (const QPointer<QThread>& thread : pingThreads_)
    if (thread) thread->wait();
}

// Added pages come after the source page, which Open() and GrowToFit() expect at index 0.
void SourcesWindow::AddPage(QWidget* page, const QString& title) { pages_->addTab(page, title); }

// The empty intro also hides a line left there by an earlier Offer().
void SourcesWindow::Present() { Open({}); }

// On a window that is already open, the page, place and width stay, but Load() still runs: it
// stops a test, clears a typed password and shows the stored source again.
void SourcesWindow::Open(const QString& intro) {
  if (!isVisible()) pages_->setCurrentIndex(0);
  Load();
  // Shown before the window is placed: the lines it adds are in the height placed.
  ShowReason(intro_, intro);
  // Read before show(), after which isVisible() would be true for a first opening too.
  const bool placed = isVisible();
  if (!placed) {
    // Brings the size hints up to date with the lines just shown or hidden.
    layout()->activate();
    // The hinted width, up to kOpeningWidth, but no less than the layout can bear: a hint of 700
    // opens at 540 and one of 500 at 500, while a minimum hint of 580 wins over the 540.
    const int width = std::max(minimumSizeHint().width(), std::min(sizeHint().width(), kOpeningWidth));
    resize(width, height());
  }
  show();
  GrowToFit();
  if (!placed && anchor_ && anchor_->isVisible()) {
    // Room for the window manager's frame around this window too.
    const QSize frame = frameGeometry().size().expandedTo(size() + QSize(kFrameAllowance, kFrameAllowance));
    // Right after show() the frame may not be known yet. The allowance covers that: a window of
    // 540 by 600 counts as at least 572 by 632. Only the corner is used, since move() places the
    // frame's corner and not the contents'.
    const QRect spot = Beside(anchor_->frameGeometry(), frame, anchor_->screen()->availableGeometry());
    move(spot.topLeft());
  }
  raise();
  activateWindow();
}

// The window as it opens when the default folder held no music, with the reason as its first line.
void SourcesWindow::Offer() {
  const QString home = QDir::homePath();
  QString folder = defaultFolder_;
  // With the home /home/u, "/home/u/Music" becomes "~/Music". The slash in the comparison keeps
  // "/home/u2/Music" from matching.
  if (folder == home || folder.startsWith(home + QLatin1Char('/'))) folder = QLatin1Char('~') + folder.mid(home.size());
  Open(tr("No music found in %1. Choose where your songs are:").arg(folder));
}

// Takes the first of right, left, below and above where the window fits whole. On a screen 1920
// wide, with an anchor from 1500 to 1899 and a width of 572, the right side would start at 1908
// and run over the edge; the left starts at 1500 - 8 - 572 = 920 and is taken.
QRect SourcesWindow::Beside(const QRect& anchor, const QSize& size, const QRect& screen) {
  const int gap = 8;
  // `high` is exclusive, so callers add 1 to QRect's right() and bottom(), which name the last
  // pixel inside. The lower bound is applied last and wins: 700 pixels on a screen 600 high start
  // at the top, not at -100.
  const auto clamped = [](int at, int length, int low, int high) {
    return std::max(low, std::min(at, high - length));
  };
  const int alongY = clamped(anchor.top(), size.height(), screen.top(), screen.bottom() + 1);
  const int alongX = clamped(anchor.left(), size.width(), screen.left(), screen.right() + 1);
  const QRect candidates[] = {
      {QPoint(anchor.right() + 1 + gap, alongY), size},
      {QPoint(anchor.left() - gap - size.width(), alongY), size},
      {QPoint(alongX, anchor.bottom() + 1 + gap), size},
      {QPoint(alongX, anchor.top() - gap - size.height()), size},
  };
  for (const QRect& candidate : candidates)
    if (screen.contains(candidate)) return candidate;
  // No side has room: the side with the most, kept on the screen.
  const QRect* best = std::max_element(std::begin(candidates), std::end(candidates), [&screen](const QRect& a, const QRect& b) {
    // Rectangles that do not meet give an empty one, of area 0. Among equals max_element() keeps
    // the first, so the order of the candidates decides.
    const QRect ia = a & screen, ib = b & screen;
    return ia.width() * ia.height() < ib.width() * ib.height();
  });
  return {QPoint(clamped(best->left(), size.width(), screen.left(), screen.right() + 1),
                 clamped(best->top(), size.height(), screen.top(), screen.bottom() + 1)),
          size};
}

// The line stays through Load() and a new opening, until another call replaces it or accept()
// clears it. It may be set while the window is hidden; Open() makes room for it then.
void SourcesWindow::SetProblem(const QString& problem) {
  ShowReason(problem_, problem);
  GrowToFit();
}

// Changes the height alone and does not shrink the window when lines disappear. To be called after
// any change that may add or lengthen a line.
void SourcesWindow::GrowToFit() {
  // Before it shows, its pages have no size yet; Present() grows it once shown.
  if (!isVisible()) return;
  layout()->activate();
  // The source page's own lines: the tabs around it do not pass their height for a width on.
  QWidget* page = pages_->widget(0);
  QLayout* inner = page->layout();
  inner->activate();
  // Wrapped labels need more height the narrower the page is, so the height is asked for the
  // page's present width; the plain size hint assumes a width of its own.
  const int needed = inner->hasHeightForWidth() ? inner->totalHeightForWidth(page->width()) : inner->totalSizeHint().height();
  // Only the difference is added, which keeps the room taken by tabs and margins: a page 600 high
  // that needs 640 in a window of 700 makes it 740.
  if (needed > page->height()) resize(width(), height() + needed - page->height());
}

void SourcesWindow::CompleteScheme(QLineEdit* field, QLabel* note) {
  const QString text = field->text().trimmed();
  // A path is a folder's, not an address; a scheme of its own is left to be judged.
  const bool bare = !text.isEmpty() && !text.contains(QLatin1String("://")) && !text.startsWith(u'/') &&
                    !text.startsWith(u'~') && !text.startsWith(u'.') && !text.contains(u' ');
  if (!bare) return;
  field->setText(QStringLiteral("https://") + text);
  ShowReason(note, tr("No http:// or https:// given: taken as %1").arg(field->text()));
  GrowToFit();
}

// With a key the user name stays in its disabled field, there again on switching back;
// SubsonicServer() leaves it out of the address meanwhile.
void SourcesWindow::ShowSignIn() {
  const bool byKey = byKey_->isChecked();
  serverUser_->setEnabled(!byKey);
  userLabel_->setEnabled(!byKey);
  // One caption shows at a time, so the key's field keeps the password's access key.
  passwordLabel_->setText(byKey ? tr("A&PI key:") : tr("&Password:"));
}

void SourcesWindow::ShowKeyringState() {
  passwordNote_->setText(passwords_.KeyringAvailable()
                             ? QString()
                             : tr("No keyring answers: the password is kept in the settings file, "
                                  "readable by you only."));
  // With a keyring the text is empty, and the hidden label leaves no gap in the grid.
  passwordNote_->setVisible(!passwordNote_->text().isEmpty());
}

// Leaves intro_ and problem_ alone: they do not come from checking the fields.
void SourcesWindow::ClearReasons() {
  for (QLabel* label : {folderReason_, serverReason_, webReason_, serverNote_, webNote_}) ShowReason(label, {});
}

// Shows what the settings file holds. The kept password is not fetched: the field stays empty with
// "unchanged" as its hint, and accept() takes an empty field as no new password.
void SourcesWindow::Load() {
  StopTest();
  ClearReasons();
  testResult_->clear();
  serverPassword_->clear();
  serverPassword_->setPlaceholderText({});
  // The other kinds keep what was typed for them last; the one in the settings file shows it.
  folderChoice_->setChecked(true);
  const Settings settings(settingsPath_);
  // Without a source, or with one that does not parse, this is empty and the folder stays the
  // chosen kind.
  const std::optional<SourceSpec> spec =
      settings.Contains(kSourceKey) ? ParseSource(settings.Value(kSourceKey).toString()) : std::nullopt;
  {
    const QSignalBlocker quiet(plainPassword_);  // showing the setting chooses no kind
    plainPassword_->setChecked(
        settings.Value(kPlainPasswordKey).toString().compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0);
  }
  genre_->setText(settings.Value(kGenreKey).toString().trimmed());
  fromYear_->setText(settings.Value(kFromYearKey).toString().trimmed());
  toYear_->setText(settings.Value(kToYearKey).toString().trimmed());
  if (spec) {
    switch (spec->kind) {
      case SourceSpec::Kind::Folder:
        folderPath_->setText(spec->path);
        break;
      case SourceSpec::Kind::Subsonic:
        subsonicChoice_->setChecked(true);
        serverAddress_->setText(spec->address.toString());
        serverUser_->setText(spec->user);
        // A source without a user name is one signed in to by key, as SubsonicServer() writes it,
        // so the user name alone tells which button to check. loading_ keeps the button's handler
        // from choosing the kind of source.
        loading_ = true;
        (spec->user.isEmpty() ? byKey_ : byPassword_)->setChecked(true);
        loading_ = false;
        // Set after the way to sign in is chosen, since a change of byKey_ clears the hint.
        serverPassword_->setPlaceholderText(tr("unchanged"));
        break;
      case SourceSpec::Kind::Web:
        webChoice_->setChecked(true);
        webAddress_->setText(spec->address.toString());
        break;
    }
  }
  ShowKeyringState();
}

// open() returns at once and the dialog deletes itself when closed. On Cancel no fileSelected
// comes, and the path stays as it was.
void SourcesWindow::PickFolder() {
  auto* dialog = new QFileDialog(this, tr("Music folder"), folderPath_->text());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
    // setText() emits no textEdited, so the kind has to be chosen by hand here.
    folderPath_->setText(folder);
    folderChoice_->setChecked(true);
  });
  dialog->open();
}

// Gives the http or https address with the user name in it, or nothing and the reason in `why`,
// which must not be null. Test() and ChosenSpec() both come through here, so a server is judged
// alike for trying and for saving.
std::optional<QUrl> SourcesWindow::SubsonicServer(QString* why) {
  CompleteScheme(serverAddress_, serverNote_);
  QString text = serverAddress_->text().trimmed();
  // The form the settings file uses is accepted too: the 9 characters of "subsonic+" go, and are
  // put back for ParseSource().
  if (text.startsWith(QLatin1String("subsonic+"))) text = text.mid(9);
  // Signed in to by key: the address names no user.
  const QString user = byKey_->isChecked() ? QString() : serverUser_->text().trimmed();
  if (text.isEmpty()) {
    *why = tr("Give the server's address, e.g. https://music.example.net");
    return std::nullopt;
  }
  if (user.isEmpty() && !byKey_->isChecked()) {
    *why = tr("Give your user name on the server");
    return std::nullopt;
  }
  QUrl url(text, QUrl::StrictMode);
  if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
    *why = tr("The address must start with https:// or http://");
    return std::nullopt;
  }
  // Replaces a user name typed as part of the address. For a key it is empty, which removes the
  // name, and Load() later knows a key's source by that.
  url.setUserName(user);
  QString error;
  // Encoded in full, so that an '@' in the user name travels as %40 and is not read as the end of
  // the user part.
  const std::optional<SourceSpec> spec =
      ParseSource(QStringLiteral("subsonic+") + url.toString(QUrl::FullyEncoded), &error);
  if (!spec) {
    *why = error;
    return std::nullopt;
  }
  return url;
}

// Checks the chosen kind alone; what stands in the fields of the others does not matter. On
// failure the reason is shown below the field concerned and nothing is returned.
std::optional<SourceSpec> SourcesWindow::ChosenSpec() {
  ClearReasons();
  QString error;
  if (folderChoice_->isChecked()) {
    const QString text = folderPath_->text().trimmed();
    if (text.isEmpty()) {
      ShowReason(folderReason_, tr("Choose a folder"));
      return std::nullopt;
    }
    const std::optional<SourceSpec> spec = ParseSource(text, &error);
    // ParseSource() tells the kind from the text, so an address typed here can parse well and
    // still be no folder. Without a result its own error is shown.
    if (!spec || spec->kind != SourceSpec::Kind::Folder) {
      ShowReason(folderReason_, spec ? tr("This is not a folder") : error);
      return std::nullopt;
    }
    if (!QFileInfo(spec->path).isDir()) {
      ShowReason(folderReason_, tr("There is no folder %1").arg(spec->path));
      return std::nullopt;
    }
    return spec;
  }
  if (subsonicChoice_->isChecked()) {
    const std::optional<QUrl> server = SubsonicServer(&error);
    if (!server) {
      ShowReason(serverReason_, error);
      return std::nullopt;
    }
    // SubsonicServer() has put this same text through ParseSource() already.
    return ParseSource(QStringLiteral("subsonic+") + server->toString(QUrl::FullyEncoded));
  }
  // The three kinds exclude each other, so the web service is what remains.
  CompleteScheme(webAddress_, webNote_);
  const std::optional<SourceSpec> spec = ParseSource(webAddress_->text(), &error);
  if (!spec || spec->kind != SourceSpec::Kind::Web) {
    ShowReason(webReason_, spec ? tr("Give the service's address, starting with https:// or http://") : error);
    return std::nullopt;
  }
  return spec;
}

// Nothing is written until the fields pass; otherwise the window stays open with the reason shown.
void SourcesWindow::accept() {
  const std::optional<SourceSpec> spec = ChosenSpec();
  if (!spec) return;
  {
    // The block ends the Settings object, after Sync(), before apply_ runs, so that whatever reads
    // the file from there finds the new values.
    Settings settings(settingsPath_);
    settings.SetValue(kSourceKey, spec->kind == SourceSpec::Kind::Folder ? spec->path : spec->text);
    if (spec->kind == SourceSpec::Kind::Subsonic) {
      // Off is the default: the key is kept only while it allows something.
      if (plainPassword_->isChecked())
        settings.SetValue(kPlainPasswordKey, QStringLiteral("true"));
      else
        settings.Remove(kPlainPasswordKey);
    }
    // Left empty: the key goes, and with it the bound.
    for (const auto& [key, edit] : {std::pair{kGenreKey, genre_}, std::pair{kFromYearKey, fromYear_},
                                    std::pair{kToYearKey, toYear_}}) {
      // Compared without surrounding spaces and written only when different: " Jazz " in the file
      // and "Jazz" in the field leave the file's value as it is.
      const QString text = edit->text().trimmed();
      if (text.isEmpty())
        settings.Remove(key);
      else if (settings.Value(key).toString().trimmed() != text)
        settings.SetValue(key, text);
    }
    settings.Sync();
  }
  // Stays empty when nothing was typed, which tells apply_ that there is no new password. With
  // sign-in by key, the same field and variable carry the key.
  std::optional<QString> password;
  if (spec->kind == SourceSpec::Kind::Subsonic && !serverPassword_->text().isEmpty()) {
    password = serverPassword_->text();
    // The result is not waited for: apply_ gets the password directly, so playing does not depend
    // on when the store is done.
    passwords_.Save(*spec, *password, [](bool) {});
  }
  qCInfo(lcSource).noquote() << "Sources window: now playing from" << Redacted(spec->text);
  SetProblem({});
  StopTest();
  serverPassword_->clear();
  QDialog::accept();
  // Comes last, so that a SetProblem() or a new opening from within the callback is not undone by
  // the clearing and closing above.
  apply_(*spec, password);
}

// Escape and the window's close button come here as well. The other fields keep their text until
// the next Load().
void SourcesWindow::reject() {
  StopTest();
  serverPassword_->clear();
  QDialog::reject();
}

// Cancel() asks the request to end, and the new number makes answers already on their way count
// for nothing. Does no harm when no test runs.
void SourcesWindow::StopTest() {
  ++pingGeneration_;
  if (pinging_) pinging_->Cancel();
  pinging_.reset();
}

// Tries what is in the fields now, before anything is saved. An address that does not pass leaves
// an earlier test running.
void SourcesWindow::Test() {
  ShowReason(serverReason_, {});
  QString why;
  const std::optional<QUrl> server = SubsonicServer(&why);
  if (!server) {
    ShowReason(serverReason_, why);
    return;
  }
  subsonicChoice_->setChecked(true);
  // Must come before pingGeneration_ is copied, here or in Ping(), or the new test's own answer
  // would be dropped.
  StopTest();
  testResult_->setText(tr("Testing…"));
  QUrl address = *server;
  // The user name is passed on its own, so the address goes without it; `server` still has it for
  // the next line.
  address.setUserInfo(QString());
  const QString user = server->userName();
  if (!serverPassword_->text().isEmpty()) {
    Ping(address, user, serverPassword_->text());
    return;
  }
  // The password kept for this server, when none is typed.
  const std::optional<SourceSpec> spec = ParseSource(QStringLiteral("subsonic+") + server->toString(QUrl::FullyEncoded));
  if (!spec) return;
  // The store may answer after the window is gone or after another test began: `self` covers the
  // first, the number the second.
  const int generation = pingGeneration_;
  QPointer<SourcesWindow> self(this);
  passwords_.Find(*spec, [self, generation, address, user](const QString& password, const QString& failure) {
    if (!self || self->pingGeneration_ != generation) return;
    if (failure.isEmpty()) self->Ping(address, user, password);
    else self->Tested(failure);
  });
}

// SubsonicSource::Ping() blocks until the server answers or fails, so it runs on a thread of its
// own and the window stays responsive.
void SourcesWindow::Ping(const QUrl& server, const QString& user, const QString& password) {
  // Signed in as the player would be: a server that took a token before never gets the
  // password itself, and plain http to another host only where the settings allow it.
  const SubsonicSource::Options options{PlainPasswordAllowed(Settings(settingsPath_)), TokenServers::DefaultPath()};
  // Shared between the worker and pinging_: StopTest() can cancel it and let go while the worker
  // is still inside the call.
  auto source = std::make_shared<SubsonicSource>(server, user, password, options);
  pinging_ = source;
  const int generation = pingGeneration_;
  // The worker touches no widget; it uses `this` just as the target of the queued call. The
  // destructor waits for the thread, so the pointer holds until then.
  QThread* thread = QThread::create([this, source, generation, server] {
    QString detail;
    const SubsonicSource::PingResult answer = source->Ping(&detail);
    // Asked with a password: would the server take a key instead?
    const bool offersKeys = !source->ByKey() && answer != SubsonicSource::PingResult::Unreachable &&
                            answer != SubsonicSource::PingResult::NotSubsonic && source->OffersApiKeys() == true;
    const int result = static_cast<int>(answer);
    // Runs on the window's thread, where widgets may be changed. The number is compared there and
    // not in the worker, so a StopTest() that comes after the server's answer but before this call
    // still counts.
    QMetaObject::invokeMethod(
        this,
        [this, generation, result, detail, server, offersKeys] {
          if (generation != pingGeneration_) return;
          QString text = PingText(result, detail, HostPort(server));
          if (offersKeys && result != static_cast<int>(SubsonicSource::PingResult::KeysOnly))
            text += u' ' + tr("This server also takes an API key: choose \"API key\" to sign in without your password.");
          qCInfo(lcSource).noquote() << "Sources window: the server test says:" << text;
          Tested(text);
        },
        Qt::QueuedConnection);
  });
  thread->setObjectName(QStringLiteral("subsonic test"));
  // Connected before start(), or a quick thread could finish unnoticed and not be deleted.
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // Finished threads have left null pointers behind; dropping them keeps the list from growing
  // with each test.
  pingThreads_.removeAll(nullptr);
  pingThreads_.append(thread);
  thread->start();
}

// The end of a test, whether the server answered or the kept password could not be fetched. Lets
// go of the source, so that a later StopTest() has nothing to cancel.
void SourcesWindow::Tested(const QString& text) {
  pinging_.reset();
  testResult_->setText(text);
  GrowToFit();
}

// True once for a settings file. The mark is written at once and not when the window closes, so an
// offer that is dismissed does not come again at the next start.
bool SourcesWindow::FirstOffer(const QString& settingsPath) {
  Settings settings(settingsPath);
  if (settings.Value(kShownKey).toBool()) return false;
  settings.SetValue(kShownKey, true);
  settings.Sync();
  return true;
}

// `result` is a SubsonicSource::PingResult as an int. There is no default case, so a compiler can
// warn when a new result is not handled; Refused shares the last line with values outside the
// enumeration.
QString SourcesWindow::PingText(int result, const QString& detail, const QString& server) {
  switch (static_cast<SubsonicSource::PingResult>(result)) {
    case SubsonicSource::PingResult::SignedIn:
      return tr("Signed in.");
    case SubsonicSource::PingResult::WrongPassword:
      return tr("Wrong password (or user name).");
    case SubsonicSource::PingResult::Unreachable:
      return UnreachableText(detail, server);
    case SubsonicSource::PingResult::NotSubsonic:
      return tr("%1 answers, but not as a Subsonic server: check the address.").arg(server);
    case SubsonicSource::PingResult::WrongKey:
      return tr("Wrong API key.");
    case SubsonicSource::PingResult::NoKeys:
      return tr("%1 takes no API key: sign in with your user name and password.").arg(server);
    case SubsonicSource::PingResult::KeysOnly:
      return tr("%1 takes no password, only an API key: choose \"API key\" and give yours.").arg(server);
    case SubsonicSource::PingResult::Refused:
      break;
  }
  return tr("The server refused: %1").arg(Redacted(detail));
}

// The order of the tests matters, as one message can match several. "SSL certificate problem:
// unable to get local issuer certificate" also contains "ssl" and would be taken for a server
// without https if that came first; a "Failed to connect" that ends in a timeout counts as too
// slow, not as nothing there.
QString SourcesWindow::UnreachableText(const QString& detail, const QString& server) {
  // libcurl's and the HTTP client's words, told apart by what each failure says of itself.
  const auto says = [&detail](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&detail](const char* word) { return detail.contains(QLatin1String(word), Qt::CaseInsensitive); });
  };
  if (says({"timed out", "timeout", "too slow", "no response within"}))
    return tr("Cannot reach %1: it does not answer in time.").arg(server);
  if (says({"resolve"})) return tr("Cannot reach %1: no computer of that name is found.").arg(server);
  if (says({"certificate", "issuer"})) return tr("Cannot reach %1 safely: its certificate is not trusted.").arg(server);
  if (says({"ssl", "tls", "handshake"}))
    return tr("Cannot reach %1 safely: it does not speak https (try http://).").arg(server);
  if (says({"couldn't connect", "connection refused", "failed to connect"}))
    return tr("Cannot reach %1: nothing answers there.").arg(server);
  // Wording that matches none of the tests is shown itself, through Redacted().
  return tr("Cannot reach %1 (%2).").arg(server, Redacted(detail));
}
