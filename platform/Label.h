#pragma once

#include <QLabel>
#include <QStaticText>
#include <QVariantMap>

#include <string>

// The title label: one line of plain text that sizes itself to its text. It takes the
// clicks that land on it (they do nothing), so a click on the text does not reach what
// lies under it; a right click still opens the window's menu.
class Label : public QLabel {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE setLeft)
  Q_PROPERTY(int Top READ Top WRITE setTop)
  Q_PROPERTY(int Width READ Width WRITE setWidth)
  Q_PROPERTY(int Height READ Height WRITE setHeight)
  Q_PROPERTY(QString Caption READ CaptionText WRITE setCaptionText)
  Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
  Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
  Q_PROPERTY(bool ParentFont MEMBER parentFont_)
  // {"Name": family, "Height": -pixels, "Color": colour name, "Charset": ..., "Style": [...]}
  Q_PROPERTY(QVariantMap Font READ FontSpec WRITE setFontSpec)

 public:
  explicit Label(QWidget* parent = nullptr);

  int Left() const { return x(); }
  void setLeft(int left) { move(left, y()); }
  int Top() const { return y(); }
  void setTop(int top) { move(x(), top); }
  int Width() const { return width(); }
  void setWidth(int w) { resize(w, height()); }
  int Height() const { return height(); }
  void setHeight(int h) { resize(width(), h); }

  std::string Caption() const;
  void setCaption(const std::string& utf8);
  QString CaptionText() const { return text(); }
  void setCaptionText(const QString& caption);

  bool AutoSize() const { return autoSize_; }
  void setAutoSize(bool on);
  bool Transparent() const { return !autoFillBackground(); }
  void setTransparent(bool on) { setAutoFillBackground(!on); }

  QVariantMap FontSpec() const { return fontSpec_; }
  void setFontSpec(const QVariantMap& spec);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void FitText();

  // The title is repainted at every step of the marquee: its layout is made once per text.
  QStaticText staticText_;
  bool autoSize_ = true;
  bool parentFont_ = true;
  QVariantMap fontSpec_;
};
