#include "EventLink.h"

#include "Application.h"

#include <stdexcept>

namespace {
// The method index the link answers to. QObject's own meta-object has a handful of methods,
// so an index past them never reaches QObject's implementation.
constexpr int kLinkMethod = 1000;
}  // namespace

EventLink::EventLink(QObject* sender, QObject* receiver, int handlerIndex)
    : QObject(sender), receiver_(receiver), handlerIndex_(handlerIndex) {}

QMetaMethod EventLink::FindSignal(const QObject* object, const std::string& name) {
  const QMetaObject* meta = object->metaObject();
  for (int i = meta->methodCount() - 1; i >= 0; --i) {
    const QMetaMethod method = meta->method(i);
    if (method.methodType() == QMetaMethod::Signal && method.name() == name.c_str()) {
      return method;
    }
  }
  return {};
}

QMetaMethod EventLink::FindHandler(const QObject* object, const std::string& name,
                                   const QMetaMethod& forSignal) {
  const QMetaObject* meta = object->metaObject();
  QMetaMethod best;
  for (int i = meta->methodCount() - 1; i >= 0; --i) {
    const QMetaMethod method = meta->method(i);
    if (method.methodType() != QMetaMethod::Slot || method.name() != name.c_str()) continue;
    if (!QMetaObject::checkConnectArgs(forSignal, method)) continue;
    // Of overloads made by default arguments, take the one that receives the most.
    if (!best.isValid() || method.parameterCount() > best.parameterCount()) best = method;
  }
  return best;
}

EventLink* EventLink::Bind(QObject* sender, const std::string& eventName, QObject* receiver,
                           const std::string& handlerName) {
  const QMetaMethod signal = FindSignal(sender, eventName);
  if (!signal.isValid()) {
    throw std::runtime_error("Event " + eventName + " not found on " +
                             sender->objectName().toStdString());
  }
  const QMetaMethod handler = FindHandler(receiver, handlerName, signal);
  if (!handler.isValid()) {
    throw std::runtime_error("Handler " + handlerName + " for " + eventName + " not found");
  }
  auto* link = new EventLink(sender, receiver, handler.methodIndex());  // owned by sender
  // Low-level connect without a receiver meta-object: Qt then delivers the signal through
  // the receiver's virtual qt_metacall, which is ours.
  QMetaObject::connect(sender, signal.methodIndex(), link, kLinkMethod, Qt::DirectConnection);
  return link;
}

int EventLink::qt_metacall(QMetaObject::Call call, int id, void** argv) {
  if (call != QMetaObject::InvokeMetaMethod || id != kLinkMethod) {
    return QObject::qt_metacall(call, id, argv);
  }
  try {
    QMetaObject::metacall(receiver_, QMetaObject::InvokeMetaMethod, handlerIndex_, argv);
  } catch (const std::exception& error) {
    Application::HandleException(error);
  } catch (...) {
    Application::HandleUnknownException();
  }
  return -1;
}
