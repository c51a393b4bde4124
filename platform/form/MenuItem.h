#pragma once

#include <QAction>

#include <string>

// A menu item. "&" in the caption marks its access key; the caption "-" makes a separator,
// which shows no text. The caption is kept as given (the layout's own text) and shown
// translated, in the translation context named after the form that owns the item: its
// class name in capitals, like the form's layout (":/TFRMUSIC" -> "TFRMUSIC").
class MenuItem : public QAction {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ CaptionText WRITE setCaptionText)

 public:
  explicit MenuItem(QObject* parent = nullptr);

  std::string Caption() const;
  void setCaption(const std::string& utf8);
  QString CaptionText() const { return caption_; }
  void setCaptionText(const QString& caption);

  // The context the caption is translated in; empty shows the caption as it is.
  QString TranslationContext() const;

 signals:
  void OnClick(QObject* Sender);

 private:
  QString caption_;
};
