#pragma once

#include <QMetaMethod>
#include <QObject>

#include <string>

// Binds an event (a signal named like the event, e.g. "OnClick") of a component to a
// handler (a slot of the form, found by name), the way a stored layout names them.
//
// The link sits between the two so that an exception thrown by the handler ends there:
// it is shown by the application's standard error report and the program goes on, instead
// of unwinding through Qt's event loop.
class EventLink : public QObject {
 public:
  // Connects `sender`'s signal `eventName` to `receiver`'s slot `handlerName`. The handler
  // may take fewer arguments than the event delivers (a prefix of them). Throws
  // std::runtime_error when either is missing or their arguments do not fit.
  static EventLink* Bind(QObject* sender, const std::string& eventName, QObject* receiver,
                         const std::string& handlerName);

  // Finds a signal or slot by name alone.
  static QMetaMethod FindSignal(const QObject* object, const std::string& name);
  static QMetaMethod FindHandler(const QObject* object, const std::string& name,
                                 const QMetaMethod& forSignal);

  // Dispatched by Qt when the signal fires; forwards the arguments to the handler.
  int qt_metacall(QMetaObject::Call call, int id, void** argv) override;

 private:
  EventLink(QObject* sender, QObject* receiver, int handlerIndex);

  QObject* receiver_;
  int handlerIndex_;
};
