/*
 * Swaps in a process-wide Qt message handler that records matching warnings and drops all other
 * messages, until destruction puts the previous handler back.
 */
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

// The warnings of the "tunewisp.database" category while it lives.
class DatabaseWarnings {
 public:
  DatabaseWarnings() {
    lines_.clear();
    previous_ = qInstallMessageHandler(&DatabaseWarnings::Handle);
  }
  ~DatabaseWarnings() { qInstallMessageHandler(previous_); }
  DatabaseWarnings(const DatabaseWarnings&) = delete;
  DatabaseWarnings& operator=(const DatabaseWarnings&) = delete;
  const QStringList& Lines() const { return lines_; }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && QByteArray(context.category) == "tunewisp.database") lines_.append(text);
  }
  // Static because Qt takes a plain function pointer, with no object; each new instance therefore
  // empties it first.
  static inline QStringList lines_;
  QtMessageHandler previous_;
};
