#include "Label.h"

#include "Form.h"
#include "Picture.h"
#include "Text.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {
// How wide a tile of the outlined text is, in bands: a tile serves this many band widths
// of scrolling before the text is drawn again.
constexpr int kTileBands = 4;
constexpr int kTileMinimum = 256;
}  // namespace

Label::Label(QWidget* parent) : QLabel(parent) {
  // Song titles come from the network: never interpret them as rich text.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setAutoFillBackground(false);
  setMargin(0);
  staticText_.setTextFormat(Qt::PlainText);
  // The band paints every pixel of itself, so nothing under it is painted first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (parent != nullptr) parent->installEventFilter(this);
  FitBand();
  FitText();
}

std::string Label::Caption() const { return Text::FromQString(text()); }

void Label::setCaption(const std::string& utf8) { setCaptionText(Text::ToQString(utf8)); }

void Label::setCaptionText(const QString& caption) {
  if (caption == text()) return;
  setText(caption);
  staticText_.setText(caption);
  tile_ = QImage();
  FitText();
  update();
}

void Label::setLeft(int left) {
  if (left == textLeft_) return;
  // The outline reaches one pixel beyond the text on either side.
  const QRect before = TextRect().adjusted(-1, 0, 1, 0) & rect();
  textLeft_ = left;
  // A hidden window paints nothing; it is painted whole when it shows again.
  if (!isVisible() || text().isEmpty()) return;
  const QRect after = TextRect().adjusted(-1, 0, 1, 0) & rect();
  if (before.isEmpty() && after.isEmpty()) return;  // nothing visible changed
  // Painted now, in the step that moved it, rather than in a second turn of the event loop
  // for a posted update request.
  repaint(before.isEmpty() ? after : after.isEmpty() ? before : before.united(after));
}

int Label::Width() const {
  if (widthStale_) {
    textWidth_ = QFontMetrics(font()).horizontalAdvance(text());
    widthStale_ = false;
  }
  return textWidth_;
}

void Label::setWidth(int w) {
  textWidth_ = std::max(0, w);
  widthStale_ = false;
  tile_ = QImage();
  update();
}

void Label::setHeight(int h) {
  resize(width(), h);
  tile_ = QImage();
}

void Label::setTransparent(bool on) {
  transparent_ = on;
  update();
}

void Label::setAutoSize(bool on) {
  autoSize_ = on;
  FitText();
}

void Label::FitText() {
  if (!autoSize_) return;
  // The width of the text itself, the place unchanged.
  widthStale_ = true;
  tile_ = QImage();
}

void Label::FitBand() {
  if (parentWidget() == nullptr) return;
  setGeometry(0, y(), parentWidget()->width(), height());
}

bool Label::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) FitBand();
  return QLabel::eventFilter(watched, event);
}

void Label::changeEvent(QEvent* event) {
  // A new font lays the text out anew; a new palette colours it anew.
  if (event->type() == QEvent::FontChange) {
    staticText_.setText(text());
    FitText();
  }
  if (event->type() == QEvent::PaletteChange) tile_ = QImage();
  QLabel::changeEvent(event);
}

void Label::setFontSpec(const QVariantMap& spec) {
  fontSpec_ = spec;
  setFont(Form::FontFromSpec(spec, font()));
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText,
                   Form::ColorFromName(spec.value(QStringLiteral("Color")).toString()));
  setPalette(colours);
  tile_ = QImage();
  FitText();
}

Picture* Label::Backdrop() {
  if (backdropKnown_ && !backdrop_.isNull()) return backdrop_;
  backdropKnown_ = true;
  backdrop_ = nullptr;
  if (parentWidget() == nullptr) return nullptr;
  // Children are in stacking order: the pictures before this label lie under it.
  for (QObject* child : parentWidget()->children()) {
    if (child == this) break;
    auto* picture = qobject_cast<Picture*>(child);
    if (picture != nullptr && picture->geometry().contains(geometry())) backdrop_ = picture;
  }
  return backdrop_;
}

void Label::paintEvent(QPaintEvent* event) {
  const QRect area = event->rect();
  QPainter painter(this);
  Picture* picture = transparent_ ? Backdrop() : nullptr;
  if (picture != nullptr && picture->HasCanvas()) {
    const QPixmap& surface = picture->Surface();
    const qreal ratio = surface.devicePixelRatio();
    const QRect under = area.translated(pos() - picture->pos());
    painter.drawPixmap(QRectF(area), surface,
                       QRectF(under.x() * ratio, under.y() * ratio, under.width() * ratio,
                              under.height() * ratio));
  } else {
    const QWidget* below = transparent_ ? parentWidget() : this;
    painter.fillRect(area, below != nullptr ? below->palette().color(below->backgroundRole())
                                            : palette().color(QPalette::Window));
  }

  const QRect textArea = TextRect().adjusted(-1, 0, 1, 0) & area;
  if (textArea.isEmpty() || text().isEmpty()) return;
  const qreal ratio = devicePixelRatioF();
  // Positions along the outlined text: 0 is the outline's first column.
  const int from = textArea.left() - textLeft_ + 1;
  const int to = textArea.right() - textLeft_ + 2;
  if (tile_.isNull() || tileRatio_ != ratio || from < tileFrom_ ||
      to > tileFrom_ + qRound(tile_.width() / ratio)) {
    // From the band's left edge when the text is scrolled in, so that the steps that follow
    // find their part in the tile.
    RenderTile(std::max(0, std::min(from, -textLeft_)), ratio);
  }
  painter.drawImage(QRectF(textArea), tile_,
                    QRectF((from - tileFrom_) * ratio, textArea.y() * ratio,
                           textArea.width() * ratio, textArea.height() * ratio));
}

void Label::RenderTile(int from, qreal ratio) {
  tileFrom_ = from;
  tileRatio_ = ratio;
  const int outlinedWidth = Width() + 2;
  const int w = std::max(1, std::min(outlinedWidth - from, std::max(kTileBands * width(), kTileMinimum)));
  const QSize pixels = QSize(w, height()) * ratio;

  // The outline: the text's shape grown by one pixel in every direction, in one layer, so
  // that overlapping copies do not darken one another.
  QImage outline(pixels, QImage::Format_ARGB32_Premultiplied);
  outline.setDevicePixelRatio(ratio);
  outline.fill(Qt::transparent);
  {
    QPainter painter(&outline);
    painter.setFont(font());
    painter.setPen(QColor(OutlineColor().rgb()));
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        if (dx != 0 || dy != 0) painter.drawStaticText(1 - from + dx, dy, staticText_);
      }
    }
  }

  tile_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  tile_.setDevicePixelRatio(ratio);
  tile_.fill(Qt::transparent);
  QPainter painter(&tile_);
  painter.setOpacity(OutlineColor().alphaF());
  painter.drawImage(0, 0, outline);
  painter.setOpacity(1.0);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawStaticText(1 - from, 0, staticText_);
}

bool Label::Forward(QEvent* event) {
  auto* mouse = static_cast<QMouseEvent*>(event);
  QWidget* target = forwardTo_;
  const QPointF at = target->mapFrom(parentWidget(), mapToParent(mouse->position()));
  QMouseEvent copy(mouse->type(), at, mouse->scenePosition(), mouse->globalPosition(),
                   mouse->button(), mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
  QCoreApplication::sendEvent(target, &copy);
  if (mouse->type() == QEvent::MouseButtonRelease && mouse->buttons() == Qt::NoButton) {
    forwardTo_ = nullptr;
  }
  event->accept();
  return true;
}

bool Label::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (forwardTo_.isNull() && !TextRect().contains(mouse->position().toPoint())) {
        forwardTo_ = Backdrop();
        if (forwardTo_.isNull()) {
          event->ignore();  // to the parent, as if the band were not there
          return false;
        }
      }
      if (!forwardTo_.isNull()) return Forward(event);
      if (mouse->button() == Qt::RightButton) {
        event->ignore();  // the window's menu
        return false;
      }
      event->accept();
      return true;
    }
    case QEvent::MouseMove:
      if (!forwardTo_.isNull()) return Forward(event);
      break;
    case QEvent::MouseButtonRelease: {
      if (!forwardTo_.isNull()) return Forward(event);
      if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        event->ignore();
        return false;
      }
      event->accept();
      return true;
    }
    default:
      break;
  }
  return QLabel::event(event);
}
