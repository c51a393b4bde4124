#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The desktop's notification server, as the program uses it: one notice at a time, shown in
// place of an earlier one. Answers come later, on the thread that asked, from the event loop.
class NotificationServer {
 public:
  struct Notice {
    QString summary;  // plain text
    QString body;     // as the server takes it: escaped by the caller where it reads markup
    QImage image;     // the notice's picture; none: the program's icon
  };
  // The id the server gave the notice, or none with the error's D-Bus name and message.
  struct Answer {
    std::optional<uint> id;
    QString errorName;
    QString errorMessage;
  };
  using Shown = std::function<void(const Answer& answer)>;
  // The server's capabilities ("body-markup", ...), or none when it could not be asked.
  using Capable = std::function<void(const std::optional<QStringList>& capabilities, const Answer& failure)>;

  virtual ~NotificationServer() = default;

  virtual void Capabilities(Capable done) = 0;
  // Shows `notice` in place of the notice `replacesId` (0: a new one).
  virtual void Notify(const Notice& notice, uint replacesId, Shown done) = 0;
};
