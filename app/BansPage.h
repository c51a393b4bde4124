#pragma once

#include "ListenerStore.h"

#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

// The settings window's page of the songs never to be played again: each banned song's
// title, artist and source, with a button that lifts its ban, and a search field. The page
// holds no database: it asks for the list (BansWanted) and is shown it (Show); both go
// through the song cycle to the database on the song finder's worker.
class BansPage : public QWidget {
  Q_OBJECT
 public:
  // Quiet for this long after a key in the search field before the list is asked again.
  static constexpr int kSearchSettleMs = 250;

  explicit BansPage(QWidget* parent = nullptr);

  // The banned songs the last BansWanted() asked for.
  void Show(const std::vector<BannedSong>& songs);
  // A song's source as the listener knows it (a folder's path, a server and user).
  static QString SourceInWords(const std::string& identity);

 signals:
  // The banned songs that hold `search` (all when it is empty) are to be shown.
  void BansWanted(const QString& search);
  void LiftRequested(const SongKey& song);

 protected:
  void showEvent(QShowEvent* event) override;
  // Delete on a row of the list lifts its song's ban, as its button does.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Ask();
  void Lift(int row);

  QLineEdit* search_ = nullptr;
  QTableWidget* list_ = nullptr;
  QLabel* empty_ = nullptr;
  QTimer* settle_ = nullptr;  // owned as a child
  std::vector<SongKey> shown_;  // the songs of the list's rows
};
