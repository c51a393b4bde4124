#include "Label.h"

#include "Form.h"
#include "Text.h"

#include <QMouseEvent>
#include <QPainter>

Label::Label(QWidget* parent) : QLabel(parent) {
  // Song titles come from the network: never interpret them as rich text.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setAutoFillBackground(false);
  setMargin(0);
  staticText_.setTextFormat(Qt::PlainText);
  FitText();
}

std::string Label::Caption() const { return Text::FromQString(text()); }

void Label::setCaption(const std::string& utf8) { setCaptionText(Text::ToQString(utf8)); }

void Label::setCaptionText(const QString& caption) {
  setText(caption);
  staticText_.setText(caption);
  FitText();
}

void Label::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawStaticText(0, 0, staticText_);
}

void Label::changeEvent(QEvent* event) {
  // A new font lays the text out anew.
  if (event->type() == QEvent::FontChange) staticText_.setText(text());
  QLabel::changeEvent(event);
}

void Label::setAutoSize(bool on) {
  autoSize_ = on;
  FitText();
}

void Label::FitText() {
  if (!autoSize_) return;
  // The width of the text itself, the height of one line, the place unchanged.
  const QFontMetrics metrics(font());
  resize(metrics.horizontalAdvance(text()), metrics.height());
}

void Label::setFontSpec(const QVariantMap& spec) {
  fontSpec_ = spec;
  setFont(Form::FontFromSpec(spec, font()));
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText,
                   Form::ColorFromName(spec.value(QStringLiteral("Color")).toString()));
  setPalette(colours);
  FitText();
}

void Label::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->ignore();  // the window's menu
    return;
  }
  event->accept();
}

void Label::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->ignore();
    return;
  }
  event->accept();
}
