#pragma once

#include <QColor>
#include <QFont>
#include <QJsonObject>
#include <QMenu>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <vector>

// A window built from a stored layout. The layout (a JSON resource named after the form's
// class in capitals, e.g. ":/TFRMUSIC") gives the window's properties, its components in
// creation order with their properties, and which handler (a slot of the form, by name)
// each event is bound to. Components whose names match a property of the form that points
// to a component type are assigned to it.
//
// Layout format:
//   { "class": "Tfrmusic", "object": "frmusic",
//     "properties": { "ClientWidth": 120, "PopupMenu": "@pm1", ... },
//     "events": { "OnCreate": "FormCreate", ... },
//     "components": [ { "class": "Picture", "object": "img1", "properties": {...},
//                       "events": {...}, "items": [ ...menu items... ] }, ... ] }
// A string value "@name" refers to a component; "hex:..." is binary data. References and
// events are resolved after every component exists; OnCreate runs last.
class Form : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString BorderStyle READ BorderStyle WRITE setBorderStyle)
  Q_PROPERTY(QStringList BorderIcons MEMBER borderIcons_)
  Q_PROPERTY(int ClientWidth READ ClientWidth WRITE setClientWidth)
  Q_PROPERTY(int ClientHeight READ ClientHeight WRITE setClientHeight)
  Q_PROPERTY(bool Scaled MEMBER scaled_)
  Q_PROPERTY(QString FormStyle READ FormStyle WRITE setFormStyle)
  Q_PROPERTY(QString Position MEMBER position_)
  Q_PROPERTY(QString Color READ ColorName WRITE setColorName)
  Q_PROPERTY(QVariantMap Font READ FontSpec WRITE setFontSpec)
  Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
  Q_PROPERTY(QMenu* PopupMenu MEMBER popupMenu_)
  Q_PROPERTY(bool OldCreateOrder MEMBER oldCreateOrder_)
  Q_PROPERTY(bool Ctl3D MEMBER ctl3D_)
  Q_PROPERTY(QString PrintScale MEMBER printScale_)

 public:
  explicit Form(QWidget* parent = nullptr);
  ~Form() override;

  // Builds the form from its stored layout, then raises OnCreate. Throws std::runtime_error
  // for a layout that cannot be loaded.
  void Load();
  void LoadFrom(const QJsonObject& layout);

  // Shows the window; the first time, at the place its Position asks for.
  void Show();

  // Destroys the components in reverse creation order, while the form is still whole, so
  // that nothing they do on the way out reaches a form that is half destroyed.
  void DestroyComponents();
  const std::vector<QObject*>& Components() const { return components_; }
  QObject* FindComponent(const QString& name) const;

  QString BorderStyle() const { return borderStyle_; }
  void setBorderStyle(const QString& style);
  QString FormStyle() const { return formStyle_; }
  void setFormStyle(const QString& style);
  int ClientWidth() const { return width(); }
  void setClientWidth(int w);
  int ClientHeight() const { return height(); }
  void setClientHeight(int h);
  QString ColorName() const { return colorName_; }
  void setColorName(const QString& name);
  QVariantMap FontSpec() const { return fontSpec_; }
  void setFontSpec(const QVariantMap& spec);
  QString Caption() const { return windowTitle(); }
  void setCaption(const QString& caption) { setWindowTitle(caption); }

  // The desktop's colour for a colour name of the layout ("clWindow", "clBtnFace",
  // "clWindowText", or "#rrggbb").
  static QColor ColorFromName(const QString& name);
  // A font from a layout font record; the height is in pixels (negative: character height).
  static QFont FontFromSpec(const QVariantMap& spec, const QFont& base);

 signals:
  void OnCreate(QObject* Sender);
  // Action: what the close does, one of CloseAction; handlers may change it.
  void OnClose(QObject* Sender, int* Action);

 public:
  enum CloseAction { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Component references ("@name") are kept for after every component exists.
  void SetProperties(QObject* target, const QJsonObject& properties);
  void ResolveReferences();
  QObject* CreateComponent(const QJsonObject& spec, QObject* owner);
  void UpdateWindowFlags();

  struct Deferred {
    QObject* target;
    QString property;
    QString value;  // "@name" or the handler of an event
    bool isEvent;
  };

  std::vector<QObject*> components_;
  std::vector<Deferred> deferred_;
  QString borderStyle_ = QStringLiteral("bsSizeable");
  QStringList borderIcons_;
  bool scaled_ = true;
  QString formStyle_ = QStringLiteral("fsNormal");
  QString position_ = QStringLiteral("poDesigned");
  QString colorName_ = QStringLiteral("clBtnFace");
  QVariantMap fontSpec_;
  QMenu* popupMenu_ = nullptr;
  bool oldCreateOrder_ = false;
  bool ctl3D_ = true;
  QString printScale_;
  bool shownOnce_ = false;
};

// Deletes a form created by Application::CreateForm: its components first.
struct FormDeleter {
  void operator()(Form* form) const;
};
