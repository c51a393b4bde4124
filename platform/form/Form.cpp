#include "Form.h"

#include "Application.h"
#include "ComponentRegistry.h"
#include "EventLink.h"
#include "TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaProperty>
#include <QPalette>
#include <QScreen>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace {

std::string Str(const QString& text) { return text.toUtf8().toStdString(); }

QVariant FromJson(const QJsonValue& value) {
  if (value.isString()) {
    const QString text = value.toString();
    if (text.startsWith(QLatin1String("hex:"))) {
      return QByteArray::fromHex(text.mid(4).toLatin1());
    }
    return text;
  }
  if (value.isDouble()) {
    const double number = value.toDouble();
    if (number == static_cast<int>(number)) return static_cast<int>(number);
    return number;
  }
  if (value.isArray()) {
    QStringList list;
    for (const QJsonValue& item : value.toArray()) list << item.toString();
    return list;
  }
  return value.toVariant();
}

// Writes a component reference into a property whose type points to a QObject class.
void WriteReference(QObject* target, const QMetaProperty& property, QObject* component) {
  const QMetaType type = property.metaType();
  const QMetaObject* wanted = type.metaObject();
  if (!(type.flags() & QMetaType::PointerToQObject) || wanted == nullptr ||
      (component != nullptr && !component->metaObject()->inherits(wanted))) {
    throw std::runtime_error("Invalid property value for " + std::string(property.name()));
  }
  QObject* pointer = component;
  property.write(target, QVariant(type, &pointer));
}

}  // namespace

Form::Form(QWidget* parent) : QWidget(parent) {
  // The window paints its own background in its colour.
  setAutoFillBackground(true);
  setColorName(colorName_);
}

Form::~Form() { DestroyComponents(); }

void FormDeleter::operator()(Form* form) const {
  if (form == nullptr) return;
  form->DestroyComponents();
  delete form;
}

void Form::DestroyComponents() {
  while (!components_.empty()) {
    QObject* component = components_.back();
    components_.pop_back();
    delete component;
  }
}

QObject* Form::FindComponent(const QString& name) const {
  for (QObject* component : components_) {
    if (component->objectName() == name) return component;
  }
  return nullptr;
}

void Form::Load() {
  const QString name = QStringLiteral(":/") + QString::fromLatin1(metaObject()->className()).toUpper();
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("Resource " + Str(name) + " not found");
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (document.isNull() || !document.isObject()) {
    throw std::runtime_error("Error reading " + Str(name) + ": " + Str(error.errorString()));
  }
  LoadFrom(document.object());
}

void Form::LoadFrom(const QJsonObject& layout) {
  // The layout's tray icons go into the tray once the event loop runs: after the window,
  // which Application::Run shows before it starts the loop.
  auto trayAfterWindow = std::make_shared<TrayIcon::ShowingDeferral>();
  QTimer::singleShot(0, this, [trayAfterWindow]() mutable { trayAfterWindow.reset(); });
  setObjectName(layout.value(QStringLiteral("object")).toString());
  SetProperties(this, layout.value(QStringLiteral("properties")).toObject());
  const QJsonObject events = layout.value(QStringLiteral("events")).toObject();
  for (auto it = events.begin(); it != events.end(); ++it) {
    deferred_.push_back({this, it.key(), it.value().toString(), true});
  }
  for (const QJsonValue& spec : layout.value(QStringLiteral("components")).toArray()) {
    CreateComponent(spec.toObject(), this);
  }
  ResolveReferences();
  emit OnCreate(this);
}

QObject* Form::CreateComponent(const QJsonObject& spec, QObject* owner) {
  const std::string className = Str(spec.value(QStringLiteral("class")).toString());
  QObject* component = ComponentRegistry::Create(className, owner);
  component->setObjectName(spec.value(QStringLiteral("object")).toString());
  components_.push_back(component);
  SetProperties(component, spec.value(QStringLiteral("properties")).toObject());
  const QJsonObject events = spec.value(QStringLiteral("events")).toObject();
  for (auto it = events.begin(); it != events.end(); ++it) {
    deferred_.push_back({component, it.key(), it.value().toString(), true});
  }
  auto* menu = qobject_cast<QMenu*>(component);
  for (const QJsonValue& item : spec.value(QStringLiteral("items")).toArray()) {
    QObject* child = CreateComponent(item.toObject(), component);
    if (auto* action = qobject_cast<QAction*>(child); action != nullptr && menu != nullptr) {
      menu->addAction(action);
    }
  }
  return component;
}

void Form::SetProperties(QObject* target, const QJsonObject& properties) {
  for (auto it = properties.begin(); it != properties.end(); ++it) {
    const QString key = it.key();
    if (it.value().isString() && it.value().toString().startsWith(QLatin1Char('@'))) {
      deferred_.push_back({target, key, it.value().toString().mid(1), false});
      continue;
    }
    const QMetaObject* meta = target->metaObject();
    const int index = meta->indexOfProperty(key.toLatin1().constData());
    if (index < 0) {
      throw std::runtime_error(Str(target->objectName()) + "." + Str(key) + ": property does not exist");
    }
    if (!meta->property(index).write(target, FromJson(it.value()))) {
      throw std::runtime_error(Str(target->objectName()) + "." + Str(key) + ": invalid property value");
    }
  }
}

void Form::ResolveReferences() {
  // Published component fields of the form, by name.
  const QMetaObject* meta = metaObject();
  for (QObject* component : components_) {
    const int index = meta->indexOfProperty(component->objectName().toLatin1().constData());
    if (index >= 0 && (meta->property(index).metaType().flags() & QMetaType::PointerToQObject)) {
      WriteReference(this, meta->property(index), component);
    }
  }
  for (const Deferred& item : std::exchange(deferred_, {})) {
    if (item.isEvent) {
      EventLink::Bind(item.target, Str(item.property), this, Str(item.value));
      continue;
    }
    QObject* component = FindComponent(item.value);
    if (component == nullptr) throw std::runtime_error("Component " + Str(item.value) + " not found");
    const QMetaObject* targetMeta = item.target->metaObject();
    const int index = targetMeta->indexOfProperty(item.property.toLatin1().constData());
    if (index < 0) throw std::runtime_error(Str(item.property) + ": property does not exist");
    WriteReference(item.target, targetMeta->property(index), component);
  }
}

void Form::setBorderStyle(const QString& style) {
  borderStyle_ = style;
  UpdateWindowFlags();
}

void Form::setFormStyle(const QString& style) {
  formStyle_ = style;
  UpdateWindowFlags();
}

void Form::UpdateWindowFlags() {
  setWindowFlag(Qt::FramelessWindowHint, borderStyle_ == QLatin1String("bsNone"));
  setWindowFlag(Qt::WindowStaysOnTopHint, formStyle_ == QLatin1String("fsStayOnTop"));
}

void Form::setClientWidth(int w) { setFixedWidth(w); }
void Form::setClientHeight(int h) { setFixedHeight(h); }

void Form::setColorName(const QString& name) {
  colorName_ = name;
  QPalette colours = palette();
  colours.setColor(QPalette::Window, ColorFromName(name));
  setPalette(colours);
}

void Form::setFontSpec(const QVariantMap& spec) {
  fontSpec_ = spec;
  setFont(FontFromSpec(spec, font()));
}

QColor Form::ColorFromName(const QString& name) {
  const QPalette system = QGuiApplication::palette();
  if (name == QLatin1String("clWindow")) return system.color(QPalette::Base);
  if (name == QLatin1String("clWindowText")) return system.color(QPalette::Text);
  if (name == QLatin1String("clBtnFace")) return system.color(QPalette::Button);
  if (name == QLatin1String("clBtnText")) return system.color(QPalette::ButtonText);
  return QColor(name);
}

QFont Form::FontFromSpec(const QVariantMap& spec, const QFont& base) {
  QFont font = base;
  const QString family = spec.value(QStringLiteral("Name")).toString();
  if (!family.isEmpty()) font.setFamilies({family});
  const int height = spec.value(QStringLiteral("Height")).toInt();
  if (height != 0) font.setPixelSize(std::abs(height));
  const QStringList style = spec.value(QStringLiteral("Style")).toStringList();
  font.setBold(style.contains(QStringLiteral("fsBold")));
  font.setItalic(style.contains(QStringLiteral("fsItalic")));
  return font;
}

void Form::Show() {
  if (!shownOnce_) {
    shownOnce_ = true;
    if (position_ == QLatin1String("poScreenCenter")) {
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
      }
    }
  }
  show();
}

void Form::closeEvent(QCloseEvent* event) {
  int action = caHide;
  emit OnClose(this, &action);
  if (action == caNone) {
    event->ignore();
    return;
  }
  event->accept();
  // Closing the main window ends the application.
  if (this == Application::MainForm()) Application::Terminate();
}

void Form::contextMenuEvent(QContextMenuEvent* event) {
  if (popupMenu_ != nullptr) popupMenu_->popup(event->globalPos());
}
