#pragma once

#include "SongSource.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A source that cannot be made yet because it waits for something that comes later on the
// GUI thread (a Subsonic server's password from the keyring). Its first Next() waits on the
// worker thread until that comes, then makes the source and is that source from then on.
class PendingSource : public SongSource {
 public:
  using Maker = std::function<std::unique_ptr<SongSource>(const QString& password)>;
  // Hands over what the source waited for, or why it cannot come (`failure`: the line every
  // Next() then answers with, the source never made). Thread-safe, and harmless once the
  // source is gone.
  using Deliver = std::function<void(const QString& password, const QString& failure)>;

  // `identity` is what Identity() answers before the source is made; `description`,
  // `keepsLoves`, `mayAskAhead` and `findsClose` are what the source will answer to
  // Describe(), KeepsLoves(), MayAskAhead() and FindsCloseSongs().
  PendingSource(Maker maker, std::string identity, QString description = {}, bool keepsLoves = false,
                bool mayAskAhead = false, bool findsClose = false);
  ~PendingSource() override;

  Deliver Deliverer() const;

  NextTrack Next() override;
  NextTrack Again(const Track& track) override;
  bool KeepsLoves() const override { return keepsLoves_; }
  bool MayAskAhead() const override { return mayAskAhead_; }
  bool FindsCloseSongs() const override { return findsClose_; }
  NextTrack CloseTo(const Track& seed) override;
  void Love(const Track& track, bool loved) override;
  std::string Identity() const override;
  QString Describe() const override { return description_; }
  void Started(const Track& track) override;
  void Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd) override;
  void UseStore(ListenerStore* store) override;
  void UseCoverSize(const QSize& pixels) override;
  void UseStreamQuality(const StreamQuality& quality) override;
  void SetLearning(bool on) override;
  void SetFilter(const SongFilter& filter) override;
  void Cancel() override;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<QString> password;
    QString failure;
    bool cancelled = false;
  };

  Maker maker_;
  std::string identity_;
  QString description_;
  bool keepsLoves_ = false;
  bool mayAskAhead_ = false;
  bool findsClose_ = false;
  std::shared_ptr<State> state_;
  // What the source is told once it is made.
  std::optional<bool> learning_;
  SongFilter filter_;
  ListenerStore* store_ = nullptr;
  QSize coverSize_;
  StreamQuality quality_;
  std::unique_ptr<SongSource> source_;  // made on the worker; set under state_->mutex
};
