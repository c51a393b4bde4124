/*
 * Fills a table with the banned songs and sends out the user's wish to lift a ban. Showing the
 * page, a pause in typing and a lifted ban all lead to Ask, which emits the trimmed search text;
 * the answer comes back through Show, which rebuilds the table from nothing. Row numbers tie the
 * parts together: shown_ holds the song keys in the order of the rows, and both the button and the
 * Delete key hand a row number to Lift.
 */
#include "BansPage.h"

#include <algorithm>

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

BansPage::BansPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("bansPage"));
  auto* layout = new QVBoxLayout(this);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("banSearch"));
  search_->setPlaceholderText(tr("Title, artist or source"));
  search_->setClearButtonEnabled(true);
  auto* searchLabel = new QLabel(tr("&Find:"), this);
  searchLabel->setBuddy(search_);
  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(searchLabel);
  searchRow->addWidget(search_);
  layout->addLayout(searchRow);

  list_ = new QTableWidget(0, 4, this);
  list_->setObjectName(QStringLiteral("bans"));
  list_->setHorizontalHeaderLabels({tr("Title"), tr("Artist"), tr("Source"), QString()});
  list_->verticalHeader()->hide();
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // This sets the mode of all columns at once, so the button column's own mode has to be set after
  // it.
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  list_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
  list_->horizontalHeader()->setStretchLastSection(false);
  list_->installEventFilter(this);
  list_->setAccessibleDescription(tr("Delete plays the chosen song again"));
  layout->addWidget(list_);
  empty_ = new QLabel(this);
  empty_->setObjectName(QStringLiteral("bansEmpty"));
  empty_->setWordWrap(true);
  layout->addWidget(empty_);

  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(kSearchSettleMs);
  connect(settle_, &QTimer::timeout, this, &BansPage::Ask);
  // Each change starts the wait again: three keys typed 100 ms apart ask once, 250 ms after the
  // last.
  connect(search_, &QLineEdit::textChanged, settle_, qOverload<>(&QTimer::start));
}

void BansPage::showEvent(QShowEvent* event) {
  Ask();
  QWidget::showEvent(event);
}

bool BansPage::eventFilter(QObject* watched, QEvent* event) {
  // With no current cell currentRow() is -1, and the key goes on to the table as usual.
  if (watched == list_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && list_->currentRow() >= 0) {
    Lift(list_->currentRow());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Ignores a row outside the list. The lift is emitted before the list is asked for again, so a
// receiver that takes the two in order can answer without the song.
void BansPage::Lift(int row) {
  if (row < 0 || row >= static_cast<int>(shown_.size())) return;
  emit LiftRequested(shown_[static_cast<std::size_t>(row)]);
  Ask();
}

void BansPage::Ask() {
  // A wait still running would ask a second time for the same text.
  settle_->stop();
  emit BansWanted(search_->text().trimmed());
}

QString BansPage::SourceInWords(const std::string& identity) {
  const QString text = QString::fromStdString(identity);
  // Only the first colon divides the kind from the rest, so colons in a path or URL stay in the
  // rest. An identity of an unknown kind is returned whole.
  const qsizetype colon = text.indexOf(u':');
  const QString kind = text.left(colon);
  const QString rest = text.mid(colon + 1);
  if (kind == QLatin1String("folder")) return rest;
  if (kind == QLatin1String("subsonic")) {
    // The last # parts server and user: a rest of S#ann, with S the server's URL, reads as ann on
    // S's host.
    const qsizetype hash = rest.lastIndexOf(u'#');
    const QUrl server(rest.left(hash));
    return tr("%1 on %2").arg(rest.mid(hash + 1), server.host());
  }
  if (kind == QLatin1String("web")) return QUrl(rest).host();
  return text;
}

void BansPage::Show(const std::vector<BannedSong>& songs) {
  // Read before the rows go, as removing them loses the current row. Lifting row 4 of five leaves
  // four songs, and the clamp to 0..3 selects row 3; a current row of -1 becomes 0.
  const int current = list_->currentRow();
  list_->setRowCount(0);
  list_->setRowCount(static_cast<int>(songs.size()));
  shown_.clear();
  int row = 0;
  for (const BannedSong& song : songs) {
    const QString title = song.title.empty() ? QString::fromStdString(song.song.id) : QString::fromStdString(song.title);
    list_->setItem(row, 0, new QTableWidgetItem(title));
    list_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(song.artist)));
    list_->setItem(row, 2, new QTableWidgetItem(SourceInWords(song.song.source)));
    auto* button = new QPushButton(tr("Play again"), list_);
    button->setObjectName(QStringLiteral("lift"));
    // In a dialog push buttons are auto-default, and Enter in the search field could then click
    // one.
    button->setAutoDefault(false);
    button->setAccessibleName(tr("Play %1 again").arg(title));
    // The row is captured by value and holds until the next Show, which replaces the buttons
    // together with shown_.
    connect(button, &QPushButton::clicked, this, [this, row] { Lift(row); });
    list_->setCellWidget(row, 3, button);
    shown_.push_back(song.song);
    ++row;
  }
  list_->resizeColumnsToContents();
  // The keyboard stays on the list: on the row that took the place of a lifted one.
  if (!songs.empty()) list_->setCurrentCell(std::clamp(current, 0, row - 1), 0);
  const QString search = search_->text().trimmed();
  empty_->setText(!songs.empty()   ? QString()
                  : search.isEmpty() ? tr("No song is banned.")
                                     : tr("No banned song holds “%1”.").arg(search));
  empty_->setVisible(songs.empty());
}
