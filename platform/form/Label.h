#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QStaticText>
#include <QVariantMap>

#include <string>

class Picture;

// The title label: one line of plain text with a thin dark outline, so that it reads on
// light and dark pictures alike. Left and Width are the text's place and width (with
// AutoSize, the text's own width, measured when first asked for: measuring loads the font,
// which need not delay the window's first showing); the widget itself is the band of its
// parent's width at Top, Height high, and paints the band
// whole: the part of the picture under it, kept ready for drawing, then the text. A change
// of Left therefore repaints only what changed in the band, and nothing when the text is
// outside it or the window is hidden.
//
// It takes the clicks that land on the text (they do nothing), so a click on the text does
// not reach what lies under it; a right click still opens the window's menu. Presses on the
// band outside the text, and what follows them until the release, go to the widget below.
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

  int Left() const { return textLeft_; }
  void setLeft(int left);
  int Top() const { return y(); }
  void setTop(int top) { move(0, top); }
  int Width() const;
  void setWidth(int w);
  int Height() const { return height(); }
  void setHeight(int h);

  std::string Caption() const;
  void setCaption(const std::string& utf8);
  QString CaptionText() const { return text(); }
  void setCaptionText(const QString& caption);

  bool AutoSize() const { return autoSize_; }
  void setAutoSize(bool on);
  bool Transparent() const { return transparent_; }
  void setTransparent(bool on);

  QVariantMap FontSpec() const { return fontSpec_; }
  void setFontSpec(const QVariantMap& spec);

  // The text's rectangle in the label's own coordinates.
  QRect TextRect() const { return QRect(textLeft_, 0, Width(), height()); }
  // The colour of the text's outline.
  static QColor OutlineColor() { return QColor(0, 0, 0, 200); }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FitText();
  void FitBand();
  // The picture the band lies on (the topmost picture below the label that covers it).
  Picture* Backdrop();
  // Draws the text, outlined, from text position `from` on, into the tile.
  void RenderTile(int from, qreal ratio);
  bool Forward(QEvent* event);

  QStaticText staticText_;
  int textLeft_ = 0;
  mutable int textWidth_ = 0;
  mutable bool widthStale_ = false;
  bool autoSize_ = true;
  bool parentFont_ = true;
  bool transparent_ = true;
  QVariantMap fontSpec_;
  QPointer<Picture> backdrop_;
  bool backdropKnown_ = false;
  // A piece of the outlined text, a few bands wide, ready to be drawn: a step draws a part
  // of it; it is drawn again only when the visible text leaves it. tileFrom_ is the text
  // position (logical pixels) of its left edge, tileRatio_ its device pixel ratio.
  QImage tile_;
  int tileFrom_ = 0;
  qreal tileRatio_ = 0;
  // Where the presses outside the text go, from the press to the release.
  QPointer<QWidget> forwardTo_;
};
