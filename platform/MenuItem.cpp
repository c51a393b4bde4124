/*
 * Forwards QAction's trigger as OnClick and routes both caption setters through setCaptionText.
 */
#include "MenuItem.h"

#include "Text.h"

MenuItem::MenuItem(QObject* parent) : QAction(parent) {
  connect(this, &QAction::triggered, this, [this] { emit OnClick(this); });
}

std::string MenuItem::Caption() const { return Text::FromQString(caption_); }

void MenuItem::setCaption(const std::string& utf8) { setCaptionText(Text::ToQString(utf8)); }

void MenuItem::setCaptionText(const QString& caption) {
  caption_ = caption;
  // Evaluated on each change, so replacing "-" clears the separator again.
  setSeparator(caption == QLatin1String("-"));
  setText(caption);
}
