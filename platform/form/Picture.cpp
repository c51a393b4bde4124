#include "Picture.h"

#include "Desktop.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

Picture::Picture(QWidget* parent) : QWidget(parent) {
  // Movements without a button held are events of the picture too.
  setMouseTracking(true);
}

void Picture::setAlign(const QString& align) {
  align_ = align;
  if (parentWidget() != nullptr) {
    parentWidget()->removeEventFilter(this);
    if (align_ == QLatin1String("alClient")) {
      parentWidget()->installEventFilter(this);
      FillParent();
    }
  }
}

void Picture::FillParent() {
  if (parentWidget() != nullptr) setGeometry(parentWidget()->contentsRect());
}

bool Picture::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) FillParent();
  return QWidget::eventFilter(watched, event);
}

QImage& Picture::Canvas() {
  if (canvas_.isNull()) {
    // At the screen's resolution: on a HiDPI screen a cover drawn here keeps its detail.
    const qreal ratio = devicePixelRatioF();
    canvas_ = QImage(size() * ratio, QImage::Format_RGB32);
    canvas_.setDevicePixelRatio(ratio);
    canvas_.fill(Qt::white);
    // From now on the control covers its place entirely: nothing under it is painted.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  surfaceStale_ = true;
  return canvas_;
}

QSize Picture::PixelSize() const {
  return canvas_.isNull() ? size() * devicePixelRatioF() : canvas_.size();
}

const QPixmap& Picture::Surface() const {
  if (surfaceStale_ && !canvas_.isNull()) {
    surface_ = QPixmap::fromImage(canvas_);
    surfaceStale_ = false;
  }
  return surface_;
}

void Picture::Repaint() { repaint(); }

void Picture::paintEvent(QPaintEvent* event) {
  if (canvas_.isNull()) return;
  QPainter painter(this);
  const QPixmap& surface = Surface();
  const QRect area = event->rect();
  const qreal ratio = surface.devicePixelRatio();
  painter.drawPixmap(QRectF(area), surface,
                     QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio,
                            area.height() * ratio));
}

void Picture::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) leftPressed_ = true;
  QWidget::mousePressEvent(event);
}

void Picture::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool wasPressed = std::exchange(leftPressed_, false);
  // A press that became a move of the window is not a click.
  if (wasPressed && rect().contains(event->position().toPoint()) &&
      !Desktop::SystemMoveDuringPress()) {
    emit OnClick(this);
  }
}

void Picture::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  emit OnMouseMove(this, event->modifiers(), at.x(), at.y());
}

void Picture::contextMenuEvent(QContextMenuEvent* event) {
  if (popupMenu_ == nullptr) {
    event->ignore();  // the window's menu, if it has one
    return;
  }
  popupMenu_->popup(event->globalPos());
}
