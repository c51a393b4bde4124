#include "MenuItem.h"

#include "Text.h"

#include <QCoreApplication>

MenuItem::MenuItem(QObject* parent) : QAction(parent) {
  connect(this, &QAction::triggered, this, [this] { emit OnClick(this); });
}

std::string MenuItem::Caption() const { return Text::FromQString(caption_); }

void MenuItem::setCaption(const std::string& utf8) { setCaptionText(Text::ToQString(utf8)); }

QString MenuItem::TranslationContext() const {
  // The item's owners: its menu, then the form.
  const QObject* outermost = nullptr;
  for (const QObject* owner = parent(); owner != nullptr; owner = owner->parent()) outermost = owner;
  if (outermost == nullptr) return {};
  return QString::fromLatin1(outermost->metaObject()->className()).toUpper();
}

void MenuItem::setCaptionText(const QString& caption) {
  caption_ = caption;
  const bool separator = caption == QLatin1String("-");
  setSeparator(separator);
  // Some styles draw a separator's text in its line.
  if (separator) {
    setText(QString());
    return;
  }
  const QByteArray context = TranslationContext().toLatin1();
  setText(context.isEmpty() ? caption
                            : QCoreApplication::translate(context.constData(), caption.toUtf8().constData()));
}
