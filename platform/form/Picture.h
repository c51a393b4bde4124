#pragma once

#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QWidget>

// The picture control: a widget that paints a persistent surface of its own. The surface is
// made white, at the control's size in device pixels, the first time something draws on it,
// and then keeps whatever was drawn; it is never cleared. Until then the control paints
// nothing and its parent's background shows.
class Picture : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE setLeft)
  Q_PROPERTY(int Top READ Top WRITE setTop)
  Q_PROPERTY(int Width READ Width WRITE setWidth)
  Q_PROPERTY(int Height READ Height WRITE setHeight)
  // "alClient" fills the parent's client area; "alNone" keeps the stored place.
  Q_PROPERTY(QString Align READ Align WRITE setAlign)
  Q_PROPERTY(bool Stretch MEMBER stretch_)
  Q_PROPERTY(bool Center MEMBER center_)
  Q_PROPERTY(QMenu* PopupMenu MEMBER popupMenu_)

 public:
  explicit Picture(QWidget* parent = nullptr);

  int Left() const { return x(); }
  void setLeft(int left) { move(left, y()); }
  int Top() const { return y(); }
  void setTop(int top) { move(x(), top); }
  int Width() const { return width(); }
  void setWidth(int w) { resize(w, height()); }
  int Height() const { return height(); }
  void setHeight(int h) { resize(width(), h); }
  QString Align() const { return align_; }
  void setAlign(const QString& align);

  // The persistent surface, made white at the control's size on first use. Whoever takes
  // it may draw on it; the drawing shows at the next Repaint (or paint of the control).
  QImage& Canvas();
  bool HasCanvas() const { return !canvas_.isNull(); }
  // The surface's size in device pixels: the size it has, or will be made at.
  QSize PixelSize() const;
  // The surface converted for drawing on the screen, made again only after Canvas() was
  // taken. Null until the surface exists.
  const QPixmap& Surface() const;
  // Paints the control at once.
  void Repaint();

 signals:
  // A left click: pressed and released over the picture, and not a drag of the window.
  void OnClick(QObject* Sender);
  // Every movement of the pointer over the picture, with or without a button held.
  void OnMouseMove(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillParent();

  QImage canvas_;
  // What paint events draw: converting the surface on every paint would cost more than the
  // drawing itself.
  mutable QPixmap surface_;
  mutable bool surfaceStale_ = true;
  QString align_ = QStringLiteral("alNone");
  bool stretch_ = false;
  bool center_ = false;
  QMenu* popupMenu_ = nullptr;
  bool leftPressed_ = false;
};
